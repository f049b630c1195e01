// Operations of the creator page and of playing a project. The page sends
// its form fields as they are typed; the rules (defaults, ids, validation)
// are applied here.
#include "creator/creator_ops.h"

#include <algorithm>

#include "creator/creator_support.h"
#include "korvane/creator.h"

namespace korvane {
namespace {

constexpr const char* STORE_FULL = "The local store is full: the creator library could not be written.";

// A form value that may be a number or the text of a number field.
Json formValue(Args& args, std::string_view name, Json fallback = nullptr) {
  // A missing value gives the fallback. A present one is passed on as it came, so the number 51.5
  // and the text "51.5" both reach the creator functions unconverted.
  const Json* v = args.value(name);
  if (!v) return fallback;
  // The value is returned even after a refusal; each caller reads all its fields and then tests
  // args.error() before it uses the form.
  if (!v->is_number() && !v->is_string()) args.refuse("Argument '" + std::string(name) + "' must be a number.");
  return *v;
}

// The project the check reads: the working one, or the starter before the
// page has made it.
Json workingOrStarter(World& world) {
  // An object is the test for a project being there; null or another JSON type gives the starter
  // instead.
  return world.state.creatorProject.is_object() ? world.state.creatorProject : creatorStarter(world);
}

void afterEdit(World& world) { creator::repaint(world, {Panel::Creator}); }

Json projectResult(World& world) {
  return {{"projectId", getString(world.state.creatorProject, "id")}};
}

// ------------------------------------------------------------- header ---

Prepared ensureOp(World&, Args&) {
  // The pattern of the operations here: the function checks the arguments and may refuse, and the
  // lambda given to accept makes the change on the world passed to it. Lambdas capture by value
  // because they outlive the function's locals.
  return Prepared::accept([](World& w) {
    creatorEnsure(w);
    return projectResult(w);
  });
}

Prepared readHeaderOp(World&, Args& args) {
  CreatorHeader header;
  args.string("name", header.name);
  args.string("author", header.author);
  args.string("description", header.description);
  args.string("mapMode", header.mapMode);
  header.centreLat = formValue(args, "centreLat");
  header.centreLon = formValue(args, "centreLon");
  header.zoom = formValue(args, "zoom");
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (header.mapMode != "REAL" && header.mapMode != "FICTIONAL") {
    return Prepared::refuse("Unknown map mode: " + header.mapMode + ".");
  }
  return Prepared::accept([header](World& w) {
    creatorReadHeader(w, header);
    afterEdit(w);
    return projectResult(w);
  });
}

constexpr const char* IMAGE_TOO_LARGE = "Creator map image must be under 2 MB for local project storage.";

// Asked before the page reads a chosen file, so an oversized one is never read.
Prepared mapImageAllowedOp(World&, Args& args) {
  args.require("bytes");
  // A double holds sizes beyond the range of int, so a file of 3 GB can still be compared with the
  // limit.
  double bytes = 0;
  args.number("bytes", bytes);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // A size equal to the limit passes here and in setMapImageOp.
  if (bytes > static_cast<double>(CREATOR_MAP_IMAGE_LIMIT)) return Prepared::refuse(IMAGE_TOO_LARGE);
  // Answers a question and changes nothing, so there is no repaint.
  return Prepared::accept([](World&) { return Json{{"allowed", true}}; });
}

Prepared setMapImageOp(World&, Args& args) {
  args.require("dataUrl");
  std::string dataUrl;
  args.string("dataUrl", dataUrl);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The size is measured again from the data itself, since nothing ties this call to an earlier
  // mapImageAllowedOp answer. No value means the text is not one of the image kinds named in the
  // refusal.
  auto bytes = creatorImageBytes(dataUrl);
  if (!bytes) return Prepared::refuse("Creator map image must be a PNG, JPEG or WebP image.");
  if (*bytes > CREATOR_MAP_IMAGE_LIMIT) return Prepared::refuse(IMAGE_TOO_LARGE);
  return Prepared::accept([dataUrl, size = *bytes](World& w) {
    creatorSetMapImage(w, dataUrl);
    afterEdit(w);
    return Json{{"bytes", size}};
  });
}

Prepared clearMapImageOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    creatorClearMapImage(w);
    afterEdit(w);
    return projectResult(w);
  });
}

// ------------------------------------------------------------ content ---

// The add buttons ignore a click while their required field is empty.
Prepared requireField(const std::string& value, const char* what) {
  // Spaces alone count as empty, but the form keeps the text as typed, since the trimmed text is
  // used just for this test.
  if (creator::trim(value).empty()) return Prepared::refuseQuietly(std::string(what) + " is required.");
  // A default Prepared has no error text, and callers test just that to go on.
  return {};
}

// Turns a checked form into an accepted step. The add function is a template argument, so the
// lambda needs to carry only the form and the list name. list is kept as a pointer, so pass a
// string literal or other text that outlives the step, as the callers here do.
template <typename Form, bool (*Add)(World&, const Form&)>
Prepared acceptAdd(Form form, const char* list) {
  return Prepared::accept([form, list](World& w) {
    Add(w, form);
    afterEdit(w);
    // The item just added is taken from the end of the list, so Add has to append, and list has to
    // name the list that Add writes to. An empty list gives null.
    const Json& items = creator::list(w.state.creatorProject, list);
    return items.empty() ? Json() : items.back();
  });
}

Prepared addServiceOp(World&, Args& args) {
  CreatorServiceForm form;
  args.string("name", form.name);
  args.string("baseService", form.baseService);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // Checked before the name, so an unknown base service is refused openly even when the name is
  // blank.
  if (form.baseService != "AMBULANCE" && form.baseService != "POLICE" && form.baseService != "FIRE") {
    return Prepared::refuse("Unknown base service: " + form.baseService + ".");
  }
  if (auto r = requireField(form.name, "Service name"); !r.error.empty()) return r;
  return acceptAdd<CreatorServiceForm, creatorAddService>(form, "services");
}

Prepared addPriorityOp(World&, Args& args) {
  CreatorPriorityForm form;
  args.string("name", form.name);
  // A priority sent without a weight gets 3.
  form.weight = formValue(args, "weight", 3);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto r = requireField(form.name, "Priority name"); !r.error.empty()) return r;
  return acceptAdd<CreatorPriorityForm, creatorAddPriority>(form, "priorities");
}

Prepared addStationOp(World&, Args& args) {
  CreatorStationForm form;
  args.string("name", form.name);
  args.string("serviceId", form.serviceId);
  form.lat = formValue(args, "lat");
  form.lon = formValue(args, "lon");
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto r = requireField(form.name, "Station name"); !r.error.empty()) return r;
  return acceptAdd<CreatorStationForm, creatorAddStation>(form, "stations");
}

Prepared addHospitalOp(World&, Args& args) {
  CreatorHospitalForm form;
  args.string("name", form.name);
  args.string("capabilities", form.capabilities);
  form.lat = formValue(args, "lat");
  form.lon = formValue(args, "lon");
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto r = requireField(form.name, "Destination name"); !r.error.empty()) return r;
  return acceptAdd<CreatorHospitalForm, creatorAddHospital>(form, "hospitals");
}

Prepared addResourceOp(World&, Args& args) {
  CreatorResourceForm form;
  args.string("callsign", form.callsign);
  args.string("unitType", form.unitType);
  args.string("serviceId", form.serviceId);
  args.string("homeStationId", form.homeStationId);
  // Capabilities and qualifications go on as the single texts typed; no splitting happens here.
  args.string("capabilities", form.capabilities);
  args.string("qualifications", form.qualifications);
  form.lat = formValue(args, "lat");
  form.lon = formValue(args, "lon");
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // With both fields blank the callsign is named in the refusal, since it is tested first.
  if (auto r = requireField(form.callsign, "Callsign"); !r.error.empty()) return r;
  if (auto r = requireField(form.unitType, "Unit type"); !r.error.empty()) return r;
  return acceptAdd<CreatorResourceForm, creatorAddResource>(form, "resources");
}

Prepared addIncidentOp(World&, Args& args) {
  CreatorIncidentForm form;
  args.string("type", form.type);
  args.string("serviceId", form.serviceId);
  args.string("priorityId", form.priorityId);
  args.string("address", form.address);
  args.string("opener", form.opener);
  args.string("riskNotes", form.riskNotes);
  form.lat = formValue(args, "lat");
  form.lon = formValue(args, "lon");
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // Just the type is required. Service, priority, address and the other texts may be blank here,
  // and the form goes on to creatorAddIncident with them as they are.
  if (auto r = requireField(form.type, "Incident type"); !r.error.empty()) return r;
  return acceptAdd<CreatorIncidentForm, creatorAddIncident>(form, "incidents");
}

Prepared addTriggerOp(World&, Args& args) {
  CreatorTriggerForm form;
  args.string("name", form.name);
  args.string("conditionType", form.conditionType);
  args.string("actionType", form.actionType);
  args.string("incidentTemplateId", form.incidentTemplateId);
  args.string("message", form.message);
  form.conditionValue = formValue(args, "conditionValue", 60);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The ids have to match these exactly; a new condition must be added here before a trigger can
  // use it.
  static const std::vector<std::string> conditions{"TIME_ELAPSED", "OPEN_INCIDENTS_AT_LEAST", "UNITS_ON_SCENE_AT_LEAST"};
  if (std::find(conditions.begin(), conditions.end(), form.conditionType) == conditions.end()) {
    return Prepared::refuse("Unknown trigger condition: " + form.conditionType + ".");
  }
  if (form.actionType != "SPAWN_INCIDENT" && form.actionType != "CONTROL_MESSAGE") {
    return Prepared::refuse("Unknown trigger action: " + form.actionType + ".");
  }
  // No requireField here, unlike the other add operations: a trigger may be sent with a blank
  // name.
  return acceptAdd<CreatorTriggerForm, creatorAddTrigger>(form, "triggers");
}

Prepared deleteItemOp(World& world, Args& args) {
  args.require("list");
  args.require("index");
  std::string field;
  int index = -1;
  args.string("list", field);
  args.integer("index", index);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const auto& names = creatorListNames();
  if (std::find(names.begin(), names.end(), field) == names.end()) return Prepared::refuse("Unknown creator list: " + field + ".");
  // The negative test comes before the cast to an unsigned type. A list of 2 items takes index 0
  // and 1, and 2 is refused.
  if (index < 0 || static_cast<std::size_t>(index) >= creator::list(workingOrStarter(world), field).size()) {
    return Prepared::refuse("No such item in the creator list.");
  }
  return Prepared::accept([field, index](World& w) {
    creatorDeleteItem(w, field, static_cast<std::size_t>(index));
    afterEdit(w);
    return Json{{"deleted", index}};
  });
}

// ------------------------------------------------------------ library ---

Prepared saveOp(World& world, Args&) {
  // Validation runs before the step is accepted, so an invalid project is refused without reaching
  // creatorSave.
  if (!creatorValidate(workingOrStarter(world)).valid()) return Prepared::refuse("Creator project has validation errors.");
  return Prepared::accept([](World& w) {
    // A failed write is no refusal: the step still completes, with saved false in the result and
    // the store message in the banner.
    bool saved = creatorSave(w);
    afterEdit(w);
    w.showBanner(saved ? "Creator project saved." : STORE_FULL);
    return Json{{"saved", saved}, {"projectId", getString(w.state.creatorProject, "id")}};
  });
}

Prepared publishOp(World& world, Args&) {
  if (!creatorValidate(workingOrStarter(world)).valid()) return Prepared::refuse("Fix project errors before publishing.");
  return Prepared::accept([](World& w) {
    bool published = creatorPublish(w);
    // Publishing names the community panel and leaves out afterEdit, so the creator panel itself
    // is not asked for here.
    creator::repaint(w, {Panel::CreatorCommunity});
    w.showBanner(published ? "Published to the local Community Library." : STORE_FULL);
    return Json{{"published", published}};
  });
}

Prepared newProjectOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    creatorNewProject(w);
    afterEdit(w);
    return projectResult(w);
  });
}

// Nullopt means that args holds the error, which the callers then refuse with. An id that is
// merely unknown is left for the caller to find.
std::optional<std::string> idArg(Args& args, const char* name) {
  args.require(name);
  std::string id;
  args.string(name, id);
  if (!args.error().empty()) return std::nullopt;
  return id;
}

Prepared loadProjectOp(World& world, Args& args) {
  auto id = idArg(args, "projectId");
  if (!id) return Prepared::refuse(args.error());
  auto stored = creatorStoredProject(world, *id);
  if (!stored) return Prepared::refuse("Unknown creator project.");
  // Tested after the lookup so that a missing project and a stored but unreadable one get
  // different messages.
  if (creatorUnreadable(*stored)) return Prepared::refuse(CREATOR_UNREADABLE_PROJECT);
  // The stored copy served for the checks alone; the step carries just the id.
  return Prepared::accept([id = *id](World& w) {
    creatorLoadProject(w, id);
    afterEdit(w);
    return projectResult(w);
  });
}

Prepared deleteProjectOp(World& world, Args& args) {
  auto id = idArg(args, "projectId");
  if (!id) return Prepared::refuse(args.error());
  // Looks for the project but does not test whether it can be read, so an unreadable one can still
  // be deleted.
  if (!creatorStoredProject(world, *id)) return Prepared::refuse("Unknown creator project.");
  return Prepared::accept([id = *id](World& w) {
    bool deleted = creatorDeleteProject(w, id);
    afterEdit(w);
    // Success has no banner here, unlike saving and installing.
    if (!deleted) w.showBanner(STORE_FULL);
    return Json{{"deleted", deleted}};
  });
}

Prepared installOp(World& world, Args& args) {
  auto id = idArg(args, "communityId");
  if (!id) return Prepared::refuse(args.error());
  auto stored = creatorCommunityProject(world, *id);
  if (!stored) return Prepared::refuse("Unknown community project.");
  if (creatorUnreadable(*stored)) return Prepared::refuse(CREATOR_UNREADABLE_PROJECT);
  return Prepared::accept([id = *id](World& w) {
    // As with saving, a failed write completes the step, with installed false and the store
    // message shown.
    bool installed = creatorInstall(w, id);
    afterEdit(w);
    w.showBanner(installed ? "Community project installed to My Creator Projects." : STORE_FULL);
    return Json{{"installed", installed}};
  });
}

// --------------------------------------------------------------- play ---

// PLAY PROJECT (the working project), PLAY in the project list (projectId)
// or in the community library (communityId).
Prepared playOp(World& world, Args& args) {
  std::optional<std::string> projectId, communityId;
  args.optionalString("projectId", projectId);
  args.optionalString("communityId", communityId);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  std::optional<Json> project;
  // projectId wins when both ids are sent, and with neither the working project or the starter is
  // played.
  if (projectId) {
    project = creatorStoredProject(world, *projectId);
    if (!project) return Prepared::refuse("Unknown creator project.");
  } else if (communityId) {
    project = creatorCommunityProject(world, *communityId);
    if (!project) return Prepared::refuse("Unknown community project.");
  } else {
    project = workingOrStarter(world);
  }
  // Comes before the validation, so creatorValidate gets a project that passed this test.
  if (creatorUnreadable(*project)) return Prepared::refuse(CREATOR_UNREADABLE_PROJECT);
  if (!creatorValidate(*project).valid()) {
    return Prepared::refuse("Creator project cannot be played until validation errors are fixed.");
  }
  // Carries the project that was just validated, so a change to the library or the working project
  // before the step runs does not alter what is played.
  return Prepared::accept([project = *project](World& w) {
    // Runs before the result is built, because the mode and the label are read from the state
    // after it.
    CreatorBriefing briefing = creatorPlay(w, project);
    afterEdit(w);
    return Json{{"mode", w.state.mode},
                {"scenario", "creator"},
                {"gameMode", gameModeLabel(w.state)},
                {"briefingTitle", briefing.title},
                {"briefingText", briefing.text}};
  });
}

}  // namespace

const std::vector<OperationEntry>& creatorOperations() {
  // creatorMapImageAllowed is the one entry with a third value, false, and its step leaves the
  // world unchanged.
  static const std::vector<OperationEntry> entries{
      {"creatorEnsure", ensureOp},
      {"creatorReadHeader", readHeaderOp},
      {"creatorMapImageAllowed", mapImageAllowedOp, false},
      {"creatorSetMapImage", setMapImageOp},
      {"creatorClearMapImage", clearMapImageOp},
      {"creatorAddService", addServiceOp},
      {"creatorAddPriority", addPriorityOp},
      {"creatorAddStation", addStationOp},
      {"creatorAddHospital", addHospitalOp},
      {"creatorAddResource", addResourceOp},
      {"creatorAddIncident", addIncidentOp},
      {"creatorAddTrigger", addTriggerOp},
      {"creatorDeleteItem", deleteItemOp},
      {"creatorSave", saveOp},
      {"creatorPublish", publishOp},
      {"creatorNewProject", newProjectOp},
      {"creatorLoadProject", loadProjectOp},
      {"creatorDeleteProject", deleteProjectOp},
      {"creatorInstallProject", installOp},
      {"creatorPlay", playOp},
  };
  return entries;
}

const std::vector<PanelEntry>& creatorPanels() {
  static const std::vector<PanelEntry> entries{
      {"creator", creatorPanel},
      {"creatorCommunity", creatorCommunityPanel},
  };
  return entries;
}

}  // namespace korvane
