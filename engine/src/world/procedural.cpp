// Procedural calls: an archetype of the procedural world dataset becomes an
// incident record with a caller personality that shapes what the caller
// says, a place, maybe a recurring person or address, local history and a
// plan of timed evolutions. The order of the world draws is part of the
// game: replays and shared shifts depend on it.
#include <algorithm>
#include <cmath>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/session.h"
#include "korvane/world.h"

namespace korvane {
namespace {

// A missing or non-array list comes back as a shared null value, so the reference stays valid and
// pick answers it with null and no draw.
const Json& list(const Catalogue& catalogue, const char* key) {
  static const Json none;
  const Json* found = member(proceduralWorld(catalogue), key);
  return found && found->is_array() ? *found : none;
}

// One element of a list with one world draw; null (no draw) for an empty list.
const Json* pick(World& world, const Json& items) {
  if (!items.is_array()) return nullptr;
  auto index = world.worldDraws().pickIndex(items.size());
  return index ? &items[*index] : nullptr;
}

// The pointers refer to the elements of `items` themselves, so they must not outlive it. A value
// that is not an array gives an empty vector.
std::vector<const Json*> pointers(const Json& items) {
  std::vector<const Json*> out;
  if (items.is_array()) {
    for (const auto& item : items) out.push_back(&item);
  }
  return out;
}

// The result points at the dataset element, not into the vector, so it stays valid after a
// caller's local vector of matches is gone.
const Json* pick(World& world, const std::vector<const Json*>& items) {
  auto index = world.worldDraws().pickIndex(items.size());
  return index ? items[*index] : nullptr;
}

// Changes only the letters A to Z and leaves other bytes alone, so multi-byte characters pass
// through intact.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Falls back to an empty array, so the result can be iterated or passed to pick without a check.
const Json& arrayMember(const Json& object, const char* key) {
  static const Json none = Json::array();
  const Json* found = member(object, key);
  return found && found->is_array() ? *found : none;
}

double trait(const Json& personality, const char* name) { return getNumber(personality, name); }

// Outside story mode two chances must succeed before the pick: for a person 0.18 × 0.24, about
// 0.043, against 0.24 in story mode. The first draw is skipped entirely in story mode, and the
// chances are drawn even if the list turns out to be empty.
const Json* recurringMaybe(World& world, const char* key, double chance) {
  const Json& items = list(world.catalogue(), key);
  if (world.state.mode != "story" && !world.worldDraws().chance(0.18)) return nullptr;
  if (!world.worldDraws().chance(chance)) return nullptr;
  return pick(world, items);
}

// The caller's first sentence, coloured by the personality: each test draws
// only when its trait is strong enough.
std::string openerFor(World& world, const Json& archetype, const Json& personality, const std::string& type) {
  const Json* chosen = pick(world, arrayMember(archetype, "openers"));
  std::string opener = chosen && chosen->is_string() ? chosen->get<std::string>() : "Emergency reported: " + type + ".";
  WorldDraws draws = world.worldDraws();
  if (trait(personality, "exaggerate") > 0.65 && draws.chance(0.55)) {
    opener += " It's absolutely terrible, you need everyone here now.";
  }
  if (trait(personality, "minimise") > 0.65 && draws.chance(0.55)) {
    opener += " I don't think it's that serious, but I'm not sure.";
  }
  if (trait(personality, "intoxication") > 0.7 && draws.chance(0.6)) opener = "Sorry... I'm trying to explain... " + opener;
  if (trait(personality, "aggression") > 0.7 && draws.chance(0.6)) {
    opener += " Why are you asking so many questions? Just send someone.";
  }
  if (trait(personality, "languageDifficulty") > 0.7 && draws.chance(0.6)) opener = "Please... emergency. " + opener;
  return opener;
}

// Any value that is not a string, a null pointer included, gives the fallback.
std::string textOr(const Json* value, std::string fallback) {
  return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

// Each authored evolution is planned with chance max(0.2, intensity) (all
// these draws first), then each planned one gets its time.
Json evolutionPlanFor(World& world, const Json& evolutions) {
  const GameState& s = world.state;
  double intensity = s.worldSettings ? s.worldSettings->evolutionIntensity : WorldSettings{}.evolutionIntensity;
  std::vector<const Json*> planned;
  for (const auto& evolution : evolutions) {
    // The floor of 0.2 means that even an intensity of 0 leaves each evolution a one in five
    // chance. Three authored evolutions of which two are planned use three draws here and then two
    // for the times.
    if (world.worldDraws().chance(std::max(0.2, intensity))) planned.push_back(&evolution);
  }
  Json plan = Json::array();
  for (const Json* evolution : planned) {
    // Works on a copy, so the times and fired marks never reach the shared dataset. An entry that
    // is not an object becomes an empty one that can still hold both fields.
    Json entry = evolution->is_object() ? *evolution : Json::object();
    // Stored as an absolute shift time, which updateLivingWorld compares directly with
    // shiftElapsed.
    entry["triggerAt"] = s.shiftElapsed + evolutionDelay(getNumber(*evolution, "after"), world.worldDraws().random());
    entry["fired"] = false;
    plan.push_back(std::move(entry));
  }
  return plan;
}

bool anyMoving(const Json& evolutions) {
  return std::any_of(evolutions.begin(), evolutions.end(), [](const Json& e) { return getBool(e, "moving"); });
}

}  // namespace

const Json& proceduralWorld(const Catalogue& catalogue) { return catalogue.dataset("proceduralWorld"); }

bool hasProceduralWorld(const Catalogue& catalogue) { return proceduralWorld(catalogue).is_object(); }

// Narrows the archetypes to those whose service text matches exactly, then picks one with a single
// draw. Null means there is none, and buildProceduralIncident then gives up.
const Json* proceduralArchetypeForService(World& world, std::string_view service) {
  std::vector<const Json*> matching;
  for (const Json* archetype : pointers(list(world.catalogue(), "archetypes"))) {
    if (getString(*archetype, "service") == service) matching.push_back(archetype);
  }
  return pick(world, matching);
}

const Json* proceduralPersonality(World& world) { return pick(world, list(world.catalogue(), "callerPersonalities")); }

const Json* proceduralLocation(World& world) { return pick(world, list(world.catalogue(), "locations")); }

const Json* recurringPersonMaybe(World& world) { return recurringMaybe(world, "recurringPeople", 0.24); }

const Json* recurringAddressMaybe(World& world) { return recurringMaybe(world, "recurringAddresses", 0.22); }

// Stands in when no personality could be picked. Its values pass none of the trait tests in
// openerFor, personalityFlags or proceduralQuestionsFor, so such a caller gets no flags, no
// altered answers and no extra draws.
Json defaultPersonality() {
  return {{"id", "calm"},        {"label", "Caller"},     {"panic", 0.2},      {"cooperation", 0.9},
          {"honesty", 0.95},     {"comprehension", 0.9},  {"intoxication", 0}, {"aggression", 0},
          {"languageDifficulty", 0}, {"minimise", 0},     {"exaggerate", 0}};
}

// All limits are strict, so a trait of exactly 0.7 sets no flag. Minimising and exaggerating
// affect the opener from above 0.65 already, so a caller at 0.68 can sound that way without being
// flagged.
std::vector<std::string> personalityFlags(const Json& p) {
  std::vector<std::string> flags;
  if (trait(p, "panic") > 0.7) flags.emplace_back("PANICKED");
  if (trait(p, "cooperation") < 0.4) flags.emplace_back("LOW COOPERATION");
  if (trait(p, "honesty") < 0.5) flags.emplace_back("RELIABILITY ?");
  if (trait(p, "intoxication") > 0.7) flags.emplace_back("INTOXICATED");
  if (trait(p, "aggression") > 0.7) flags.emplace_back("AGGRESSIVE");
  if (trait(p, "languageDifficulty") > 0.7) flags.emplace_back("LANGUAGE DIFFICULTY");
  if (trait(p, "minimise") > 0.7) flags.emplace_back("MINIMISING");
  if (trait(p, "exaggerate") > 0.7) flags.emplace_back("EXAGGERATING");
  return flags;
}

// Spreads the authored delay from 85% to 115% for draws between 0 and 1, but never below 12. An
// `after` of 60 gives 51 for draw 0 and 60 for draw 0.5; an `after` of 10 with draw 0.5 gives 10,
// which is raised to 12.
double evolutionDelay(double after, double draw) { return std::max(12.0, after * (0.85 + draw * 0.3)); }

// Builds the five standard questions, then replaces single answers by row position according to
// the personality. Reordering the rows would put the replacements under the wrong questions. A
// draw is used only when honesty is below 0.4.
std::vector<Question> proceduralQuestionsFor(World& world, const Json& archetype, const Json& personality,
                                             std::string_view risk) {
  const std::string type = lower(getString(archetype, "type"));
  const std::string label = getString(personality, "label");
  const bool fire = getString(archetype, "service") == "FIRE";
  std::vector<Question> rows{
      {"exact", "Tell me exactly what has happened.", "The caller describes " + type + " and mentions " + std::string(risk) + "."},
      {"now", "What is happening right now?", "The situation is still ongoing. Caller behaviour: " + label + "."},
      {"people", "How many people are involved?",
       fire ? "The caller is unsure how many people are involved." : "At least one person is directly involved."},
      {"risk", "Are there any immediate dangers or risks?", std::string(risk)},
      {"description", "Can you describe the person, vehicle or premises?",
       "Caller provides a partial description relevant to " + type + "."},
  };
  if (trait(personality, "cooperation") < 0.35) rows[1].answer = "Caller becomes frustrated and gives only a very limited answer.";
  if (trait(personality, "comprehension") < 0.55) rows[0].answer = "The answer is fragmented and difficult to follow.";
  if (trait(personality, "honesty") < 0.4 && world.worldDraws().chance(0.55)) {
    rows[3].answer = "Caller says there is no danger, but this may not be reliable.";
  }
  return rows;
}

// The second text of each pair must be the id of a row from proceduralQuestionsFor, so renaming an
// id there means changing it here as well.
std::vector<std::pair<std::string, std::string>> proceduralFreeMap() {
  return {{"what", "exact"},  {"happened", "exact"}, {"now", "now"},        {"current", "now"},
          {"many", "people"}, {"people", "people"},  {"risk", "risk"},      {"danger", "risk"},
          {"describe", "description"}, {"description", "description"}};
}

void injectPersistentHistory(World& world, Incident& incident) {
  Json matches = matchingHistory(world, incident);
  // Stored before the empty check, so the record holds the result even when nothing matched. Only
  // a real match adds a timeline entry, for example "1 previous local record" or "2 previous local
  // records".
  incident.proceduralHistory = matches;
  const std::size_t count = matches.size();
  if (count == 0) return;
  addWorldTimeline(world, incident, "history",
                   std::to_string(count) + " previous local record" + (count == 1 ? "" : "s") +
                       " found for this address/person.");
}

// Builds the complete record but does not add it to s.incidents; spawnProceduralIncident does
// that. Every missing piece of data has a fallback except the archetype.
std::optional<Incident> buildProceduralIncident(World& world, std::string_view service) {
  GameState& s = world.state;
  // 1-3. Archetype, personality, place.
  const Json* archetype = proceduralArchetypeForService(world, service);
  // Leaving here uses up neither an incident number nor a world draw, as a pick from an empty list
  // draws nothing.
  if (!archetype) return std::nullopt;
  const Json* pickedPersonality = proceduralPersonality(world);
  const Json personality = pickedPersonality ? *pickedPersonality : defaultPersonality();
  // Drawn even though a recurring address may replace it below, because that is only decided
  // afterwards. Skipping it would shift the later draws.
  const Json* pickedLocation = proceduralLocation(world);
  const Json location = pickedLocation ? *pickedLocation
                                       : Json{{"label", "Unknown"},
                                              {"lat", 51.4545},
                                              {"lon", -2.5879},
                                              {"addresses", Json::array({"Location unknown"})}};
  // 4.
  const Json* person = recurringPersonMaybe(world);
  const Json* place = recurringAddressMaybe(world);
  // 5.
  std::string address = place ? getString(*place, "address") : "";
  // A recurring address takes no draw for the address or, further down, for the coordinates. In
  // the same way a recurring person brings a name and age, and the archetype's patients and ages
  // are not drawn.
  if (!place) address = textOr(pick(world, arrayMember(location, "addresses")), getString(location, "label"));
  std::string patient = person ? getString(*person, "name") : textOr(pick(world, arrayMember(*archetype, "patients")), "Unknown");
  Json age = "";
  if (person) {
    const Json* personAge = member(*person, "age");
    age = personAge && (personAge->is_number() || personAge->is_string()) ? *personAge : Json("");
  } else if (const Json* pickedAge = pick(world, arrayMember(*archetype, "ages"))) {
    age = pickedAge->is_number() || pickedAge->is_string() ? *pickedAge : Json("");
  }
  std::string risk = textOr(pick(world, arrayMember(*archetype, "risks")), "Unknown");
  // 6.
  double lat, lon;
  if (place) {
    lat = getNumber(*place, "lat");
    lon = getNumber(*place, "lon");
  } else {
    // Moves the call up to about 0.004 degrees from the location's point on each axis, so calls
    // from one location do not pile up. A draw of 0.25 shifts it by -0.002.
    lat = getNumber(location, "lat") + (world.worldDraws().random() - 0.5) * 0.008;
    lon = getNumber(location, "lon") + (world.worldDraws().random() - 0.5) * 0.008;
  }
  // 7.
  const std::string type = getString(*archetype, "type");
  std::string opener = openerFor(world, *archetype, personality, type);

  // 8. The record.
  Incident inc;
  inc.service = OpenEnum<Service>::fromText(getString(*archetype, "service", std::string(service)));
  inc.id = incidentId(inc.service.text(), s.nextIncidentNumber++);
  inc.templateKey = getString(*archetype, "key");
  inc.expectedType = type;
  inc.expectedPriority = getString(*archetype, "priority");
  inc.caller = getString(personality, "label");
  inc.patient = patient;
  inc.age = age;
  inc.address = address;
  inc.lat = lat;
  inc.lon = lon;
  inc.opener = opener;
  // Empty texts are left out, but the "Unknown" fallbacks for risk and patient are not empty and
  // do become facts.
  for (const std::string& fact : {type, risk, patient}) {
    if (!fact.empty()) inc.truth.push_back(fact);
  }
  inc.questions = proceduralQuestionsFor(world, *archetype, personality, risk);
  inc.freeMap = proceduralFreeMap();
  inc.createdAt = s.shiftElapsed;
  inc.status = "WAITING";
  inc.linkedIds.clear();
  inc.procedural = true;
  inc.callerPersonality = personality;
  inc.proceduralRisk = risk;
  addWorldTimeline(world, inc, "created", "999 call created from procedural archetype " + type + ".");
  const Json& evolutions = arrayMember(*archetype, "evolutions");
  inc.evolutionPlan = evolutionPlanFor(world, evolutions);
  if (person) inc.recurringPersonId = getString(*person, "id");
  if (place) inc.recurringAddressId = getString(*place, "id");
  // Only police incidents use this extra draw; 0.5 gives 0.35 + 0.2 = 0.55. The moving flag looks
  // at all authored evolutions, so it can be true even if the moving one was not planned.
  if (inc.service == Service::Police) {
    inc.policeMeta = PoliceMeta{anyMoving(evolutions), 0.35 + 0.4 * world.worldDraws().random(), 0.2, 0.45,
                                "Subject / suspect"};
  } else if (inc.service == Service::Fire) {
    inc.fireMeta = FireMeta{0.25, 0.4, inc.expectedPriority == "Critical" ? 2 : 1};
  }
  // 9.
  injectPersistentHistory(world, inc);
  // 10.
  inc.lineState = LineState::Ringing;
  return inc;
}

// Creates a procedural call, adds it to the shift and returns its id. Without a given service one
// is drawn from the normalised list, with ambulance if that list is empty.
std::optional<std::string> spawnProceduralIncident(World& world, std::optional<std::string> service) {
  GameState& s = world.state;
  // 1.
  if (!service) {
    std::vector<std::string> services = qkNormaliseServices(s);
    auto index = world.worldDraws().pickIndex(services.size());
    service = index ? services[*index] : std::string("AMBULANCE");
  }
  // 2. No archetype for the service: an ordinary call instead.
  std::optional<Incident> built = buildProceduralIncident(world, *service);
  // Nothing below runs in this case, so the statistics, log and sound here apply only to
  // procedural calls. The service chosen above is not passed on.
  if (!built) return spawnIncident(world, {});
  // 3.
  const std::string id = built->id;
  s.incidents.push_back(std::move(*built));
  if (s.stats) {
    s.stats->callsReceived++;
    if (*service == "POLICE") s.stats->policeCalls++;
    if (*service == "FIRE") s.stats->fireCalls++;
  }
  // 4.
  world.addLog("999 CALL RECEIVED — " + id + " • PROCEDURAL");
  if (s.audioCues) world.effect(EffectKind::Audio, {{"cue", "call"}});
  world.repaint({Panel::All});
  // Selects the new call only if the operator has nothing selected, so work on another call is not
  // interrupted, and not while sharedShiftAuthority is set.
  if (!s.selectedIncidentId && !world.sharedShiftAuthority) selectIncident(world, id);
  syncKernel(world);
  // 5.
  if (Incident* added = findIncident(s, id)) markIncidentOrigin(world, *added, "PUBLIC_999");
  return id;
}

}  // namespace korvane
