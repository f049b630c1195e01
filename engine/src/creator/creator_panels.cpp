// View models of the creator page and the community library: every text as
// the player reads it.
#include <cmath>

#include "creator/creator_support.h"
#include "korvane/creator.h"

namespace korvane {

using creator::findById;
using creator::fixed4;
using creator::joined;
using creator::list;
using creator::numberText;

namespace {

// Turns creator project records into the JSON the creator page and the community library draw,
// with labels, captions and counts already worded. creatorPanel settles on one project, the
// working one or a starter, and passes that same record to listRows, choices, mapPreview and
// validationBox, so the lists, form options, preview and checks describe the same data. Saved and
// published projects come from two separate stores, and both panels walk them from the last record
// to the first, giving unreadable records a reduced entry. The helpers take the project by const
// reference and return new JSON.
Json choice(const std::string& value, const std::string& label) { return {{"value", value}, {"label", label}}; }

Json row(std::string title, std::string subtitle) {
  return {{"title", std::move(title)}, {"subtitle", std::move(subtitle)}};
}

// Latitude comes first, both at four decimals: 51.5 and -0.12 read "51.5000, -0.1200".
std::string coordinates(const Json& item) {
  return fixed4(getNumber(item, "lat")) + ", " + fixed4(getNumber(item, "lon"));
}

// The caller's text brings its own leading space and any separator: 2 with " services • " gives "2
// services • ".
std::string count(std::size_t n, const char* what) { return std::to_string(n) + what; }

// A weight may be stored as text or as a number. Text is shown exactly as stored, even when it is
// not numeric; anything else goes through creatorNumber, which is handed a null pointer when the
// field is absent.
std::string weightText(const Json& priority) {
  const Json* weight = member(priority, "weight");
  if (weight && weight->is_string()) return weight->get<std::string>();
  return numberText(creatorNumber(weight));
}

// Follows the same text-or-number rule as weightText.
std::string conditionValueText(const Json& trigger) {
  const Json* value = member(trigger, "conditionValue");
  if (value && value->is_string()) return value->get<std::string>();
  return numberText(creatorNumber(value));
}

// Each item of a handled field gives exactly one row, in stored order, so row n describes item n.
// A field name without a branch below gives an empty array even when the project has items there,
// so a name added to creatorListNames needs a branch here too.
Json listRows(const Json& project, const std::string& field) {
  const Json& items = list(project, field);
  const Json& priorities = list(project, "priorities");
  const Json& incidents = list(project, "incidents");
  Json rows = Json::array();
  for (const auto& item : items) {
    if (field == "services") {
      rows.push_back(row(getString(item, "name"),
                         getString(item, "id") + " • operational model " + getString(item, "baseService")));
    } else if (field == "priorities") {
      rows.push_back(row(getString(item, "name"), "Weight " + weightText(item)));
    } else if (field == "stations") {
      rows.push_back(row(getString(item, "name"), getString(item, "serviceId") + " • " + coordinates(item)));
    } else if (field == "hospitals") {
      // The item is const, so indexing cannot create a missing key; the object and contains tests
      // must come first, and an empty Json stands in when either fails.
      auto caps = creator::stringList(item.is_object() && item.contains("capabilities") ? item["capabilities"] : Json());
      rows.push_back(row(getString(item, "name"),
                         (caps.empty() ? std::string("No capabilities") : joined(caps, ", ")) + " • " + coordinates(item)));
    } else if (field == "resources") {
      auto caps = creator::stringList(item.is_object() && item.contains("capabilities") ? item["capabilities"] : Json());
      // The home station is shown by id, not by name. A unit of service "s1" with no capabilities
      // and no home reads "s1 • standard • no home".
      std::string home = getString(item, "homeStationId");
      rows.push_back(row(getString(item, "callsign") + " • " + getString(item, "unitType"),
                         getString(item, "serviceId") + " • " + (caps.empty() ? "standard" : joined(caps, ", ")) +
                             " • " + (home.empty() ? "no home" : home)));
    } else if (field == "incidents") {
      std::string priorityId = getString(item, "priorityId");
      const Json* priority = findById(priorities, priorityId);
      // When the priority is not found or has a blank name, the row falls back to the raw id, so a
      // dangling reference stays visible.
      std::string priorityName = priority ? getString(*priority, "name") : "";
      rows.push_back(row(getString(item, "type"), getString(item, "serviceId") + " • " +
                                                      (priorityName.empty() ? priorityId : priorityName) + " • " +
                                                      getString(item, "address")));
    } else if (field == "triggers") {
      std::string subtitle = getString(item, "conditionType") + " " + conditionValueText(item) + " → " +
                             getString(item, "actionType");
      // The template's type is added only when its id resolves; otherwise the subtitle ends at the
      // action type.
      if (const Json* tpl = findById(incidents, getString(item, "incidentTemplateId"))) {
        subtitle += " • " + getString(*tpl, "type");
      }
      rows.push_back(row(getString(item, "name"), subtitle));
    }
  }
  return rows;
}

// In each option the value is the raw id or code and the label is what the player reads. Services,
// priorities, stations and incidents are taken from the project on each call, while the other sets
// are fixed; mapPreview compares against the same "FICTIONAL" code.
Json choices(const Json& project) {
  Json services = Json::array();
  for (const auto& s : list(project, "services")) {
    services.push_back(choice(getString(s, "id"), getString(s, "name") + " (" + getString(s, "baseService") + ")"));
  }
  Json priorities = Json::array();
  for (const auto& p : list(project, "priorities")) {
    priorities.push_back(choice(getString(p, "id"), getString(p, "name") + " • weight " + weightText(p)));
  }
  // The empty value stands for no station, matching listRows, which shows an empty homeStationId
  // as "no home".
  Json homes = Json::array({choice("", "No home station")});
  for (const auto& s : list(project, "stations")) homes.push_back(choice(getString(s, "id"), getString(s, "name")));
  Json templates = Json::array({choice("", "Select incident")});
  for (const auto& i : list(project, "incidents")) templates.push_back(choice(getString(i, "id"), getString(i, "type")));
  return {{"mapMode", Json::array({choice("REAL", "Real Map"), choice("FICTIONAL", "Fictional Map")})},
          {"baseService",
           Json::array({choice("AMBULANCE", "Ambulance"), choice("POLICE", "Police"), choice("FIRE", "Fire")})},
          {"service", services},
          {"priority", priorities},
          {"homeStation", homes},
          {"incidentTemplate", templates},
          {"condition", Json::array({choice("TIME_ELAPSED", "Time elapsed (seconds)"),
                                     choice("OPEN_INCIDENTS_AT_LEAST", "Open incidents at least"),
                                     choice("UNITS_ON_SCENE_AT_LEAST", "Units on scene at least")})},
          {"action", Json::array({choice("SPAWN_INCIDENT", "Spawn incident"),
                                  choice("CONTROL_MESSAGE", "Control message")})}};
}

Json mapPreview(const Json& project) {
  const Json* map = member(project, "map");
  // Declared outside the conditional so that both arms are lvalues and m is a reference. A
  // temporary Json there would make the expression copy the whole map, background image included.
  Json none;
  const Json& m = map ? *map : none;
  std::string mode = getString(m, "mode", "REAL");
  double lat = getNumber(m, "centreLat", CREATOR_DEFAULT_LAT), lon = getNumber(m, "centreLon", CREATOR_DEFAULT_LON);
  std::string centre = fixed4(lat) + ", " + fixed4(lon);
  std::string image = getString(m, "backgroundImage");
  // An image can be present without being shown: with the mode at REAL, hasImage is true and
  // showImage false.
  bool showImage = mode == "FICTIONAL" && !image.empty();
  // Zoom is given only when no image is shown. A REAL map at 51.5, -0.12 with zoom 10 reads "REAL
  // MAP REGION • 51.5000, -0.1200 • zoom 10".
  std::string caption = showImage ? "FICTIONAL MAP • " + centre
                                  : std::string(mode == "FICTIONAL" ? "FICTIONAL REGION" : "REAL MAP REGION") + " • " +
                                        centre + " • zoom " + numberText(getNumber(m, "zoom", CREATOR_DEFAULT_ZOOM));
  // The image itself stays out of the view (it can be megabytes): the page
  // reads it from the state when its key changes.
  return {{"caption", caption},
          {"showImage", showImage},
          {"hasImage", !image.empty()},
          {"imageKey", image.empty() ? std::string() : fnv1aHex(image)},
          {"imagePointer", "/creatorProject/map/backgroundImage"}};
}

// Errors are listed before warnings, each in the validator's order. The heading depends on valid()
// alone.
Json validationBox(const Json& project) {
  CreatorValidation v = creatorValidate(project);
  Json lines = Json::array();
  for (const auto& e : v.errors) lines.push_back({{"kind", "error"}, {"text", "ERROR: " + e}});
  for (const auto& w : v.warnings) lines.push_back({{"kind", "warning"}, {"text", "WARNING: " + w}});
  // A valid project that has warnings keeps the heading "PROJECT VALID" but does not get this
  // line.
  if (v.valid() && v.warnings.empty()) lines.push_back({{"kind", "ready"}, {"text", "Ready to save, play or publish."}});
  return {{"valid", v.valid()}, {"heading", v.valid() ? "PROJECT VALID" : "PROJECT NEEDS ATTENTION"}, {"lines", lines}};
}

// Reads through list, so an absent or malformed field counts as 0.
std::size_t listSize(const Json& project, const char* field) { return list(project, field).size(); }

}  // namespace

Json creatorPanel(World& world) {
  // A pure read: before the page has made the working project, the starter is shown.
  const Json project = world.state.creatorProject.is_object() ? world.state.creatorProject : creatorStarter(world);
  const Json* map = member(project, "map");
  Json none;
  const Json& m = map ? *map : none;
  Json lists = Json::object();
  // Keys are the names from creatorListNames, each holding the rows listRows makes for it.
  for (const auto& field : creatorListNames()) lists[field] = listRows(project, field);

  Json projects = Json::array();
  Json stored = creatorLoadStore(world, CREATOR_PROJECTS_KEY);
  // Walks backwards, so a store holding A, B, C is drawn as C, B, A.
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
    const Json& p = *it;
    // Must come before the normal entry: a record that readLibrary could not parse carries only
    // its id, name and raw text, so its counts would all read 0. The raw text is not copied into
    // the view.
    if (creatorUnreadable(p)) {
      std::string name = getString(p, "name");
      projects.push_back({{"id", getString(p, "id")},
                          {"title", name.empty() ? "Unreadable project" : name},
                          {"subtitle", "Could not be read (damaged or nested too deeply): it can only be deleted."},
                          {"unreadable", true}});
      continue;
    }
    projects.push_back({{"id", getString(p, "id")},
                        {"title", getString(p, "name")},
                        {"subtitle", count(listSize(p, "services"), " services • ") +
                                         count(listSize(p, "resources"), " resources • ") +
                                         count(listSize(p, "incidents"), " incidents")}});
  }

  // The header's numbers are sent as text through numberText, so a latitude of 51.5 stays "51.5"
  // here while the preview caption shows "51.5000". The fallback mode, centre and zoom are the
  // same ones mapPreview uses, which keeps the two in step when the map is missing.
  return {{"projectId", getString(project, "id")},
          {"header",
           {{"name", getString(project, "name")},
            {"author", getString(project, "author")},
            {"description", getString(project, "description")},
            {"mapMode", getString(m, "mode", "REAL")},
            {"centreLat", numberText(getNumber(m, "centreLat", CREATOR_DEFAULT_LAT))},
            {"centreLon", numberText(getNumber(m, "centreLon", CREATOR_DEFAULT_LON))},
            {"zoom", numberText(getNumber(m, "zoom", CREATOR_DEFAULT_ZOOM))}}},
          {"choices", choices(project)},
          {"lists", lists},
          {"emptyList", row("Nothing created yet", "Use the form above to add content.")},
          {"preview", mapPreview(project)},
          {"validation", validationBox(project)},
          {"projects", projects},
          {"emptyProjects", row("No saved projects", "Save your first Creator project.")}};
}

// Entries here are identified by communityId, where creatorPanel's saved projects use id.
Json creatorCommunityPanel(World& world) {
  Json items = Json::array();
  Json stored = creatorLoadStore(world, CREATOR_COMMUNITY_KEY);
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
    const Json& p = *it;
    // The author is left blank rather than "by " with nothing after it, and counts is an empty
    // array, so both kinds of entry have the same fields apart from the unreadable flag.
    if (creatorUnreadable(p)) {
      std::string name = getString(p, "name");
      items.push_back({{"communityId", getString(p, "communityId")},
                       {"name", name.empty() ? "Unreadable project" : name},
                       {"author", ""},
                       {"description", "Could not be read (damaged or nested too deeply)."},
                       {"counts", Json::array()},
                       {"unreadable", true}});
      continue;
    }
    std::string description = getString(p, "description");
    items.push_back({{"communityId", getString(p, "communityId")},
                     {"name", getString(p, "name")},
                     {"author", "by " + getString(p, "author")},
                     {"description", description.empty() ? "No description" : description},
                     {"counts", Json::array({count(listSize(p, "services"), " services"),
                                             count(listSize(p, "resources"), " resources"),
                                             count(listSize(p, "incidents"), " incidents"),
                                             count(listSize(p, "triggers"), " triggers")})}});
  }
  // The empty-library row is sent whether or not there are items.
  return {{"items", items},
          {"empty", row("Community Library is empty",
                        "Publish a Creator project to see it here. v1.7 stores Community projects locally/offline.")}};
}

}  // namespace korvane
