// game.js: the offline client (app.html?offline=1&desktop=1). Runs after
// data/data.js (QK_DATA) and korvane-engine.js (createEngine) have loaded.

import { EngineHost, loadBrowserEngine, makeFacade } from './engine/runtime';
import { startAccounts } from './accounts/accounts';
import { OwnerBypassSwitch } from './accounts/owner-bypass';
import { audioBeep } from './ui/audio';
import { LocalDataBackup } from './ui/backup';
import { installErrorBanner, reportError, showNoticeEffects, showRuntimeError } from './ui/banners';
import { CreatorPage } from './ui/creator-page';
import { byId } from './ui/dom';
import { Keyboard } from './ui/keyboard';
import { RecoveryPrompt } from './ui/recovery';
import { showMenuPage, showScreen, wireMenuNavigation } from './ui/screens';
import { SettingsPage } from './ui/settings';
import { StaffPanel, StaffProfileModal } from './ui/staff-panel';
import { ShiftController } from './ui/shift';
import { SessionLiveWindow } from './ui/session-live';
import { SessionPlanner } from './ui/session-planner';
import { startLocalStorage } from './ui/storage';
import { Training } from './ui/training';
import { StoryFlow } from './ui/story';
import { catalogueUpdateLog, renderUpdateLog } from './ui/update-log';
import { Workspace } from './ui/workspace';
import { WorkstationDesk } from './ui/desk/desk';
import { startLiveMap } from './map/live-map';
import { DedicatedClient } from './multiplayer/dedicated';

installErrorBanner();
wireMenuNavigation();
showScreen('mainMenu');
showMenuPage('homePage');

const host = new EngineHost(loadBrowserEngine);
host.onEffects((effects) => {
  showNoticeEffects(effects);
  // Cues of one kind raised by the same operation would start together and sound as one
  // tone, so each kind plays once per batch (a busy step can raise dozens).
  const cues = new Set<string>();
  for (const effect of effects) {
    if (effect.kind === 'audio' && typeof effect.cue === 'string') cues.add(effect.cue);
  }
  cues.forEach(audioBeep);
});

const shift = new ShiftController(host);
shift.wire();
const workspace = new Workspace(host);
workspace.wire();
const liveMap = startLiveMap(host);
// The account layer comes first: story mode hands it each saved slot and the sign-on form.
const ownerBypass = new OwnerBypassSwitch(host, reportError);
const accounts = startAccounts(host, {
  redrawSaveSlots: () => story.redrawSlots(),
  ownerBypassChanged: (on) => ownerBypass.set(on),
});
window.QK_AUTH = accounts.facade;
const staffProfile = new StaffProfileModal(host);
staffProfile.wire();
new StaffPanel(host, staffProfile).wire();
const story = new StoryFlow(host, accounts.layer, { openProfile: (id) => staffProfile.open(id), profileLabel: 'PROFILE' });
story.wire();
// The desk after story mode: its sign-on hook runs once the shift has started.
const desk = new WorkstationDesk(host, {
  resizeMap: () => liveMap.resize(),
  layoutSaved: () => accounts.layer.syncWorkstationLayout(),
});
desk.wire();
window.QK_WORKSTATION = desk.facade;
const settings = new SettingsPage(host);
settings.wire();
const recovery = new RecoveryPrompt(host);
recovery.wire();
new LocalDataBackup(host).wire();
new Keyboard(host, { nextOpenCall: () => workspace.selectNextOpenCall(), saveCad: () => workspace.saveCad(), desk: desk.keys }).wire();
renderUpdateLog(byId('updateLogList'), catalogueUpdateLog());
accounts.layer.boot();
new Training(host, shift).wire();
new SessionPlanner(host).wire();
new SessionLiveWindow(host).wire();
// Dedicated multiplayer: the MULTIPLAYER page and the shared-shift workstation.
const dedicated = new DedicatedClient(host, accounts.layer);
dedicated.wire();
window.QK_DEDICATED = dedicated.facade;
window.QK_ENGINE = makeFacade(host, shift.timer, () => {
  workspace.repaintAll();
  desk.refreshMirrors();
});
new CreatorPage(host, (overrides) => story.openBriefing(overrides)).wire();

const startButton = byId<HTMLButtonElement>('startCustomBtn');
host.ready.then(
  () => {
    startLocalStorage(host, settings, recovery);
    story.start();
    startButton.disabled = false;
  },
  (err: unknown) => {
    const reason = err instanceof Error ? err.message : String(err);
    showRuntimeError(`The simulation engine could not be loaded: ${reason}`);
  },
);
