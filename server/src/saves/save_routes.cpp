// /api/cloud-saves: the signed-in account's saves, one per slot. A write is
// a compare-and-swap on `revision`: the first upload (no revision) creates
// revision 1, every later one must name the stored revision, and a writer
// that lost the race gets 409 with the save that won. An upload without a
// live sign-in is refused from its headers, before its body is read.
#include "auth/accounts.h"
#include "auth/login_session.h"
#include "server/routes.h"

namespace korvane::server {

namespace {

// Ties a slot name to the one kind of save it may hold.
struct SlotKind {
  const char* slot;
  const char* kind;
};

// The complete list of slots. The {slot} in a path must match one of these exactly, which also
// bounds how many saves an account can have. A new slot needs a row here.
constexpr SlotKind SLOTS[] = {
    {"story-1", "STORY"},
    {"story-2", "STORY"},
    {"story-3", "STORY"},
    {"preferences-ui", "PREFERENCES"},
    {"workstation-default", "WORKSTATION"},
};

// Returns nullptr for an unknown slot, which the callers turn into 404. The result points to a
// string literal, so it stays valid after the call.
const char* kindOfSlot(const std::string& slot) {
  for (const auto& s : SLOTS) {
    if (slot == s.slot) return s.kind;
  }
  return nullptr;
}

// Builds the form in which a save is sent to the client. If the stored payload cannot be read
// back, "payload" is null but the revision is still given, so the client can name it and overwrite
// the save.
Json saveJson(const CloudSave& save) {
  // Read back bounded, like a request: a stored payload nested deeper than
  // any upload may be now would otherwise be written out by recursion.
  std::optional<Json> payload = parseStoredJson(save.payloadJson);
  return {{"slot", save.slot},
          {"kind", save.kind},
          {"revision", save.revision},
          {"updatedAt", isoTime(save.updatedAtMs)},
          {"gameVersion", save.gameVersion},
          {"schemaVersion", save.schemaVersion},
          {"payload", payload ? std::move(*payload) : Json(nullptr)}};
}

// Sign-in alone is not enough here: an account without the CLOUD_SAVES entitlement gets 403.
// Handlers take the account id from the result, so a caller reaches only their own saves.
SignedIn requireCloudSaves(Services& s, const Request& req, Store& store) {
  SignedIn me = requireSignIn(req, store, s.config);
  if (!hasEntitlement(me.account, "CLOUD_SAVES")) throw HttpError(403, "This account cannot use cloud saves.");
  return me;
}

Response listSaves(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  SignedIn me = requireCloudSaves(s, req, *store);
  Json saves = Json::array();
  for (const CloudSave& save : store->listSaves(me.account.id)) saves.push_back(saveJson(save));
  return jsonResponse(200, {{"saves", saves}});
}

// Two different 404s: a slot name that does not exist, refused before the store is touched, and a
// valid slot with nothing in it.
Response getSave(Services& s, const Request& req, const std::string& slot) {
  if (!kindOfSlot(slot)) throw HttpError(404, "Unknown save slot.");
  auto store = s.stores.acquire();
  SignedIn me = requireCloudSaves(s, req, *store);
  auto save = store->getSave(me.account.id, slot);
  if (!save) throw HttpError(404, "No cloud save in this slot.");
  return jsonResponse(200, {{"save", saveJson(*save)}});
}

// Checks the body field by field, then hands the store the new save together with the revision the
// client believes is current. The store decides the race; this method only maps its outcome to
// 201, 200 or 409.
Response putSave(Services& s, const Request& req, const std::string& slot) {
  const char* slotKind = kindOfSlot(slot);
  if (!slotKind) throw HttpError(404, "Unknown save slot.");
  Json body = parseJsonObject(req);

  CloudSave save;
  save.slot = slot;
  save.kind = requireString(body, "kind");
  if (save.kind != slotKind) {
    throw HttpError(400, "Save kind " + save.kind.substr(0, 40) + " does not match slot " + slot + " (" + slotKind + ").");
  }
  // Missing or null is accepted like 1, and any other value is refused. The number is not copied,
  // so `save` keeps the default schemaVersion of CloudSave.
  if (auto it = body.find("schemaVersion"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() != 1) throw HttpError(400, "Unsupported save schemaVersion.");
  }
  save.gameVersion = optionalString(body, "gameVersion").value_or("");
  if (save.gameVersion.size() > 32) throw HttpError(400, "gameVersion is too long.");

  // Stays empty when the revision is missing or null, which asks the store to create the save
  // rather than replace one.
  std::optional<int64_t> expected;
  if (auto it = body.find("revision"); it != body.end() && !it->is_null()) {
    // The type is tested first, so get() never runs on a string or a fraction: "3", 1.5, 0 and -1
    // all give 400.
    if (!it->is_number_integer() || it->get<int64_t>() < 1) {
      throw HttpError(400, "revision must be a positive whole number or null.");
    }
    expected = it->get<int64_t>();
  }
  auto payload = body.find("payload");
  // A null payload is refused as well as a missing one, since null is what saveJson sends for a
  // payload it could not read.
  if (payload == body.end() || payload->is_null()) throw HttpError(400, "Missing field: payload.");
  // Written out again without whitespace, and this text is both stored and measured: { "a": 1 }
  // arrives as 10 bytes and counts as 7. In strict mode dump throws on invalid UTF-8 instead of
  // altering the text.
  save.payloadJson = payload->dump(-1, ' ', false, Json::error_handler_t::strict);
  if (save.payloadJson.size() > s.config.savePayloadLimit) {
    throw HttpError(413, "Save payload is too large (limit " + std::to_string(s.config.savePayloadLimit) + " bytes).");
  }

  // Taken only after the body has passed, so parsing a large upload does not hold a store
  // connection. The sign-in is checked again here, since the check on the headers ran before the
  // body arrived and did not look at the entitlement.
  auto store = s.stores.acquire();
  SignedIn me = requireCloudSaves(s, req, *store);
  save.accountId = me.account.id;
  save.updatedAtMs = nowMs();
  PutSaveResult result = store->putSave(save, expected);
  switch (result.outcome) {
    case PutSaveOutcome::Created:
      return jsonResponse(201, {{"save", saveJson(result.stored)}});
    case PutSaveOutcome::Updated:
      return jsonResponse(200, {{"save", saveJson(result.stored)}});
    case PutSaveOutcome::Conflict:
      break;
  }
  // A revision above 0 means a save is there and won. If the client names 4 and the store holds 5,
  // it gets the text with 5 and that save to merge or reload. Revision 0 means the slot is empty,
  // so "save" is null and the client has to start again without a revision.
  std::string text = result.stored.revision > 0
                         ? "This save was changed elsewhere: the cloud holds revision " +
                               std::to_string(result.stored.revision) + "."
                         : "This save no longer exists in the cloud; upload it without a revision.";
  Json conflict = {{"error", text}, {"save", result.stored.revision > 0 ? saveJson(result.stored) : Json(nullptr)}};
  return jsonResponse(409, conflict);
}

}  // namespace

void registerSaveRoutes(Router& router, Services& s) {
  // The payload limit plus room for the fields around it: by default 1,048,576 + 16,384 =
  // 1,064,960 bytes. With the payload limit alone, a payload of just the allowed size would be cut
  // off before putSave could measure it.
  const uint64_t limit = s.config.savePayloadLimit + s.config.smallBodyLimit;
  router.add("GET", "/api/cloud-saves", {.signIn = true},
             [&s](const Request& req, const PathParams&) { return listSaves(s, req); });
  router.add("GET", "/api/cloud-saves/{slot}", {.signIn = true},
             [&s](const Request& req, const PathParams& p) { return getSave(s, req, p[0]); });
  router.add("PUT", "/api/cloud-saves/{slot}", {.bodyLimit = limit, .signIn = true},
             [&s](const Request& req, const PathParams& p) { return putSave(s, req, p[0]); });
}

}  // namespace korvane::server
