// The workstation sign-on screen between the briefing and the shift.

import type { SignOnArgs, SignOnView } from '../engine/views-story';
import { byId, element } from './dom';

export function renderSignOn(view: SignOnView): void {
  byId<HTMLInputElement>('loginOperatorName').value = view.operatorName;
  byId<HTMLInputElement>('loginCallsign').value = view.callsign;
  const station = byId<HTMLInputElement>('loginStationId');
  const desk = byId<HTMLSelectElement>('loginDeskName');
  station.value = view.stationId;
  // The engine's list: an owner account's story chapters add the owner development desk.
  desk.replaceChildren(
    ...view.desks.map((name) => {
      const option = element('option', { text: name });
      option.value = name;
      return option;
    }),
  );
  desk.value = view.deskName;
  station.disabled = view.deskLocked;
  desk.disabled = view.deskLocked;
  const notice = byId('storyDeskNotice');
  notice.hidden = !view.deskNotice.visible;
  notice.classList.toggle('locked', view.deskLocked);
  byId('storyDeskNoticeHeading').textContent = view.deskNotice.heading;
  byId('storyDeskNoticeText').textContent = view.deskNotice.text;
  renderPermissions(view);
}

export function renderPermissions(view: SignOnView): void {
  byId('loginPermissionsPreview').replaceChildren(
    ...view.permissions.map((text) => element('div', { className: 'permission-line', text })),
  );
}

export function readSignOnForm(): SignOnArgs {
  return {
    operatorName: byId<HTMLInputElement>('loginOperatorName').value,
    callsign: byId<HTMLInputElement>('loginCallsign').value,
    stationId: byId<HTMLInputElement>('loginStationId').value,
    deskName: byId<HTMLSelectElement>('loginDeskName').value,
  };
}
