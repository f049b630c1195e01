// game.js: the offline client (app.html?offline=1&desktop=1). Runs after
// data/data.js (QK_DATA) and korvane-engine.js (createEngine) have loaded.

import { EngineHost, loadBrowserEngine, makeFacade } from './engine/runtime';
import { installErrorBanner, showBanner, showRuntimeError } from './ui/banners';
import { byId } from './ui/dom';
import { showMenuPage, showScreen, wireMenuNavigation } from './ui/screens';
import { ShiftController } from './ui/shift';
import { StoryFlow } from './ui/story';
import { Workspace } from './ui/workspace';

installErrorBanner();
wireMenuNavigation();
showScreen('mainMenu');
showMenuPage('homePage');

const host = new EngineHost(loadBrowserEngine);
host.onEffects((effects) => {
  for (const effect of effects) {
    if (effect.kind === 'banner' && typeof effect.text === 'string') showBanner(effect.text);
  }
});

const shift = new ShiftController(host);
shift.wire();
new Workspace(host).wire();
new StoryFlow(host).wire();
window.QK_ENGINE = makeFacade(host, shift.timer);

const startButton = byId<HTMLButtonElement>('startCustomBtn');
host.ready.then(
  () => {
    startButton.disabled = false;
  },
  (err: unknown) => {
    const reason = err instanceof Error ? err.message : String(err);
    showRuntimeError(`The simulation engine could not be loaded: ${reason}`);
  },
);
