// make_bundle: turns the client's build output into the desktop host's
// document bundle. Every regular file under the input folder (client/dist)
// becomes one entry keyed by its absolute path ("/index.html",
// "/data/data.js", "/korvane-engine.wasm", ...), brotli-compressed.
//
//   make_bundle <client-dist> <out-dir>
//
// Writes <out-dir>/bundle_table.cpp (the table, with the compressed bytes
// pulled in by the assembler's .incbin from <out-dir>/blobs/<hash>.br) and
// <out-dir>/bundle_keys.txt. A blob is named by the hash of its input, so
// only changed documents are compressed again, and the table's text changes
// (and is recompiled) exactly when a document changes. Files are rewritten
// only when their content changes, so an unchanged client costs nothing.
//
// With no input folder (the client not built yet) it writes an empty table
// and says so; the program then refuses to start with that reason.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Document {
  std::string key;
  fs::path source;
  std::size_t size = 0;
  std::string hash;
  fs::path blob;
  std::size_t compressedSize = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/** Writes `text` to `path` unless the file already holds exactly that. */
bool writeIfChanged(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && readFile(path) == text) return true;
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  fs::rename(temp, path);
  return true;
}

/** FNV-1a, 64 bits, over the bytes and their length: names blobs, not a security check. */
std::string contentHash(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= bytes.size();
  h *= 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

bool compress(const std::string& input, std::string& output) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  output.assign(size, '\0');
  const int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                       reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                                       reinterpret_cast<std::uint8_t*>(output.data()));
  if (!ok) return false;
  output.resize(size);
  return true;
}

std::string cString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_bundle <client-dist> <out-dir>\n";
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path out = argv[2];
  const fs::path blobs = out / "blobs";
  fs::create_directories(blobs);

  std::vector<Document> documents;
  if (fs::is_directory(input)) {
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), input);
      // Hidden files (editor or build stamps) are not documents.
      bool hidden = false;
      for (const auto& part : relative) hidden = hidden || part.string().rfind('.', 0) == 0;
      if (hidden) continue;
      Document doc;
      doc.key = "/" + relative.generic_string();
      doc.source = entry.path();
      documents.push_back(std::move(doc));
    }
  } else {
    std::cerr << "make_bundle: " << input.string()
              << " does not exist yet (the client is not built): writing an empty bundle\n";
  }
  std::sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) { return a.key < b.key; });

  std::size_t rawTotal = 0;
  std::size_t compressedTotal = 0;
  std::size_t recompressed = 0;
  std::set<std::string> used;
  for (auto& doc : documents) {
    const std::string bytes = readFile(doc.source);
    doc.size = bytes.size();
    doc.hash = contentHash(bytes);
    doc.blob = fs::absolute(blobs / (doc.hash + ".br"));
    used.insert(doc.blob.filename().string());
    if (!fs::exists(doc.blob)) {
      std::string packed;
      if (!compress(bytes, packed) || !writeIfChanged(doc.blob, packed)) {
        std::cerr << "make_bundle: cannot compress " << doc.source.string() << "\n";
        return 1;
      }
      ++recompressed;
    }
    doc.compressedSize = static_cast<std::size_t>(fs::file_size(doc.blob));
    rawTotal += doc.size;
    compressedTotal += doc.compressedSize;
  }
  // Blobs of documents that changed or left.
  for (const auto& entry : fs::directory_iterator(blobs)) {
    if (used.count(entry.path().filename().string()) == 0) fs::remove(entry.path());
  }

  std::ostringstream table;
  table << "// Generated by host/tools/make_bundle.cpp from the client's build output: "
        << documents.size() << " documents, " << rawTotal << " bytes, " << compressedTotal
        << " bytes brotli. Do not edit.\n"
        << "#include <cstddef>\n\n#include \"bundle.h\"\n\n";
  if (!documents.empty()) {
    std::ostringstream assembly;
    assembly << ".section .rodata.korvane_bundle,\"a\",@progbits\n";
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const std::string symbol = "korvane_bundle_" + std::to_string(i);
      std::string path = documents[i].blob.string();
      std::string quoted;
      for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      assembly << ".balign 16\n.globl " << symbol << "\n.hidden " << symbol << "\n"
               << symbol << ":\n.incbin \"" << quoted << "\"\n";
    }
    assembly << ".previous\n";
    table << "__asm__(" << cString(assembly.str()) << ");\n\n";
    table << "extern \"C\" {\n";
    for (std::size_t i = 0; i < documents.size(); ++i) {
      table << "extern const unsigned char korvane_bundle_" << i << "[];\n";
    }
    table << "}\n\n";
  }
  table << "namespace korvane::host {\n\nnamespace {\n\n";
  if (documents.empty()) {
    table << "constexpr const BundleEntry* ENTRIES = nullptr;\nconstexpr std::size_t ENTRY_COUNT = 0;\n";
  } else {
    table << "const BundleEntry ENTRIES[] = {\n";
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const auto& doc = documents[i];
      table << "    {" << cString(doc.key) << ", korvane_bundle_" << i << ", " << doc.compressedSize << "u, "
            << doc.size << "u},  // " << doc.hash << "\n";
    }
    table << "};\nconstexpr std::size_t ENTRY_COUNT = " << documents.size() << ";\n";
  }
  table << "\n}  // namespace\n\n"
        << "std::span<const BundleEntry> compiledInBundleEntries() { return {ENTRIES, ENTRY_COUNT}; }\n\n"
        << "}  // namespace korvane::host\n";

  std::ostringstream keys;
  for (const auto& doc : documents) keys << doc.key << "\n";

  if (!writeIfChanged(out / "bundle_table.cpp", table.str()) || !writeIfChanged(out / "bundle_keys.txt", keys.str())) {
    std::cerr << "make_bundle: cannot write into " << out.string() << "\n";
    return 1;
  }
  if (recompressed > 0) {
    std::cout << "make_bundle: " << documents.size() << " documents, " << rawTotal << " bytes -> " << compressedTotal
              << " bytes brotli (" << recompressed << " compressed now)\n";
  }
  return 0;
}
