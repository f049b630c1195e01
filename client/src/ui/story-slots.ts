// The CONTINUE STORY slot list and the NEW STORY form.

import type { StorySlotView, StorySlotsView } from '../engine/views-story';
import { byId, element, syncKeyedChildren } from './dom';

export interface SlotActions {
  /** A filled slot: continue its career. */
  load(slot: number): void;
  /** An empty or damaged slot: open the new-story form on it. */
  create(slot: number): void;
}

function slotButton(actions: SlotActions, view: StorySlotView): HTMLButtonElement {
  const button = element('button', { className: 'save-slot' });
  button.type = 'button';
  button.append(element('span', { className: 'slot-heading' }), element('span', { className: 'slot-line' }));
  button.addEventListener('click', () => {
    const slot = Number(button.dataset.slot);
    if (button.dataset.kind === 'filled') actions.load(slot);
    else actions.create(slot);
  });
  return button;
}

export function renderSaveSlots(view: StorySlotsView, actions: SlotActions): void {
  syncKeyedChildren(
    byId('saveSlotList'),
    view.slots,
    (slot) => String(slot.slot),
    (slot) => slotButton(actions, slot),
    (node, slot) => {
      node.dataset.slot = String(slot.slot);
      node.dataset.kind = slot.kind;
      node.className = `save-slot slot-${slot.kind}`;
      (node.children[0] as HTMLElement).textContent = slot.heading;
      (node.children[1] as HTMLElement).textContent = slot.line;
    },
  );
  const continueBtn = document.getElementById('continueBtn');
  if (continueBtn instanceof HTMLButtonElement) continueBtn.disabled = !view.continueEnabled;
}

/** Pre-fills the new-story form once, with the identity the engine offers. */
export function prefillNewStory(view: StorySlotsView): void {
  const name = byId<HTMLInputElement>('dispatcherName');
  const callsign = byId<HTMLInputElement>('dispatcherCallsign');
  if (!name.value) name.value = view.newStory.name;
  if (!callsign.value) callsign.value = view.newStory.callsign;
  byId('storyChapterTitle').textContent = view.newStory.chapterTitle;
  byId('storyChapterText').textContent = view.newStory.chapterText;
}

export function readNewStoryForm(): { slot: number; name: string; callsign: string; difficulty: string } {
  return {
    slot: Number(byId<HTMLSelectElement>('storySlot').value),
    name: byId<HTMLInputElement>('dispatcherName').value,
    callsign: byId<HTMLInputElement>('dispatcherCallsign').value,
    difficulty: byId<HTMLSelectElement>('storyDifficulty').value,
  };
}
