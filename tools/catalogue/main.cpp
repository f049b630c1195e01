// korvane_catalogue_gen SOURCE_DIR OUT_DIR
//
// Joins the catalogue sources (one file per top-level key, in the order of
// manifest.json) into one catalogue, checks it with the engine's own loader,
// and writes data.js, catalogue.json and the standalone documents.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <filesystem>

#include "korvane/catalogue.h"

namespace fs = std::filesystem;
using korvane::Json;

namespace {

// Assigns out only once the whole text has parsed, so on false the caller's value is unchanged and
// the reason is already on stderr.
bool readJson(const fs::path& path, Json& out) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "catalogue: cannot read " << path << "\n";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = korvane::parseJson(text.str());
  if (!parsed) {
    std::cerr << "catalogue: " << path << " is not valid JSON\n";
    return false;
  }
  out = std::move(*parsed);
  return true;
}

bool writeText(const fs::path& path, const std::string& text) {
  // Write beside, then rename, so a failed build never leaves half a file.
  fs::path tmp = path;
  // Appends to the file name itself, so data.js is first written as data.js.tmp in the same
  // directory, which keeps the rename within one folder.
  tmp += ".tmp";
  {
    // The inner block ends the stream's lifetime, so the file is closed before it is renamed.
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << "catalogue: cannot write " << tmp << "\n";
      return false;
    }
  }
  fs::rename(tmp, path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name too, so 3 means two arguments. Exit code 2 marks wrong usage, 1 a
  // failed build.
  if (argc != 3) {
    std::cerr << "usage: korvane_catalogue_gen SOURCE_DIR OUT_DIR\n";
    return 2;
  }
  fs::path source = argv[1];
  fs::path out = argv[2];
  Json manifest;
  if (!readJson(source / "manifest.json", manifest)) return 1;
  const Json* keys = korvane::member(manifest, "keys");
  const Json* documents = korvane::member(manifest, "documents");
  if (!keys || !keys->is_array() || !documents || !documents->is_array()) {
    std::cerr << "catalogue: manifest.json needs \"keys\" and \"documents\" lists\n";
    return 1;
  }

  Json catalogue = Json::object();
  for (const auto& key : *keys) {
    if (!key.is_string()) {
      std::cerr << "catalogue: manifest keys must be texts\n";
      return 1;
    }
    Json value;
    if (!readJson(source / (key.get<std::string>() + ".json"), value)) return 1;
    // A key listed twice is read again and replaces the earlier value.
    catalogue[key.get<std::string>()] = std::move(value);
  }
  // Runs before OUT_DIR is created or written to, so a rejected catalogue leaves earlier output as
  // it was.
  auto checked = korvane::Catalogue::fromJson(catalogue);
  if (!checked.ok()) {
    std::cerr << "catalogue: " << checked.error << "\n";
    return 1;
  }

  fs::create_directories(out);
  std::string compact = catalogue.dump();
  if (!writeText(out / "data.js", "globalThis.QK_DATA = " + compact + ";\n")) return 1;
  if (!writeText(out / "catalogue.json", compact + "\n")) return 1;

  for (const auto& doc : *documents) {
    std::string file = korvane::getString(doc, "file");
    std::string key = korvane::getString(doc, "key");
    std::string wrap = korvane::getString(doc, "wrap");
    std::string service = korvane::getString(doc, "service");
    // The contains test must precede the catalogue[key] lookup below, since operator[] on a
    // mutable object would add a missing key as null.
    if (file.empty() || !catalogue.contains(key) || file.find('/') != std::string::npos) {
      std::cerr << "catalogue: bad document entry " << doc.dump() << "\n";
      return 1;
    }
    // Works on a copy, because filtering replaces value and a later document may use the same key.
    Json value = catalogue[key];
    if (!service.empty()) {
      // Call scripts split by service; ambulance scripts carry no service field.
      Json picked = Json::array();
      for (const auto& script : value) {
        // A script without the field counts as AMBULANCE. If nothing matches, the document holds
        // an empty list.
        if (korvane::getString(script, "service", "AMBULANCE") == service) picked.push_back(script);
      }
      value = std::move(picked);
    }
    // With wrap "scripts" the body is {"scripts": value}; without wrap it is the bare value.
    Json body = wrap.empty() ? value : Json{{wrap, value}};
    if (!writeText(out / file, body.dump(2) + "\n")) return 1;
  }
  std::cout << "catalogue: " << keys->size() << " datasets, " << documents->size() << " documents -> "
            << out.string() << "\n";
  return 0;
}
