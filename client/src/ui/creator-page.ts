// The CREATOR page and the COMMUNITY LIBRARY page. The engine keeps the
// working project and both libraries and owns every rule (ids, defaults,
// validation, the image limit, play); this module draws panel("creator") and
// panel("creatorCommunity") and turns each control into one operation.

import { isEngineError, repaints } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { BriefingView } from '../engine/views-story';
import { reportError, showBanner } from './banners';
import type { CommunityView, CreatorListName, CreatorPlayResult, CreatorRowView, CreatorView } from './creator-views';
import { byId, element, setText, syncOptions } from './dom';

/** Each choice on the page and the view's list it offers. */
const SELECTS: ReadonlyArray<readonly [string, keyof CreatorView['choices']]> = [
  ['creatorMapMode', 'mapMode'],
  ['creatorServiceBase', 'baseService'],
  ['creatorStationService', 'service'],
  ['creatorResourceService', 'service'],
  ['creatorResourceHome', 'homeStation'],
  ['creatorIncidentService', 'service'],
  ['creatorIncidentPriority', 'priority'],
  ['creatorTriggerCondition', 'condition'],
  ['creatorTriggerAction', 'action'],
  ['creatorTriggerIncident', 'incidentTemplate'],
];

const LIST_HOSTS: Readonly<Record<CreatorListName, string>> = {
  services: 'creatorServiceList',
  priorities: 'creatorPriorityList',
  stations: 'creatorStationList',
  hospitals: 'creatorHospitalList',
  resources: 'creatorResourceList',
  incidents: 'creatorIncidentList',
  triggers: 'creatorTriggerList',
};

interface AddForm {
  /** The button's id, which is also the operation's name. */
  readonly op: string;
  /** Argument name → control id. */
  readonly fields: Readonly<Record<string, string>>;
  /** Controls emptied once the item is added (the required field). */
  readonly cleared: readonly string[];
}

const ADD_FORMS: readonly AddForm[] = [
  { op: 'creatorAddService', fields: { name: 'creatorServiceName', baseService: 'creatorServiceBase' }, cleared: ['creatorServiceName'] },
  { op: 'creatorAddPriority', fields: { name: 'creatorPriorityName', weight: 'creatorPriorityWeight' }, cleared: ['creatorPriorityName'] },
  {
    op: 'creatorAddStation',
    fields: { name: 'creatorStationName', serviceId: 'creatorStationService', lat: 'creatorStationLat', lon: 'creatorStationLon' },
    cleared: ['creatorStationName'],
  },
  {
    op: 'creatorAddHospital',
    fields: {
      name: 'creatorHospitalName',
      capabilities: 'creatorHospitalCapabilities',
      lat: 'creatorHospitalLat',
      lon: 'creatorHospitalLon',
    },
    cleared: ['creatorHospitalName'],
  },
  {
    op: 'creatorAddResource',
    fields: {
      callsign: 'creatorResourceCallsign',
      unitType: 'creatorResourceType',
      serviceId: 'creatorResourceService',
      homeStationId: 'creatorResourceHome',
      lat: 'creatorResourceLat',
      lon: 'creatorResourceLon',
      capabilities: 'creatorResourceCaps',
      qualifications: 'creatorResourceQuals',
    },
    cleared: ['creatorResourceCallsign'],
  },
  {
    op: 'creatorAddIncident',
    fields: {
      type: 'creatorIncidentType',
      serviceId: 'creatorIncidentService',
      priorityId: 'creatorIncidentPriority',
      lat: 'creatorIncidentLat',
      lon: 'creatorIncidentLon',
      address: 'creatorIncidentAddress',
      opener: 'creatorIncidentOpener',
      riskNotes: 'creatorIncidentRisks',
    },
    cleared: ['creatorIncidentType', 'creatorIncidentOpener', 'creatorIncidentRisks'],
  },
  {
    op: 'creatorAddTrigger',
    fields: {
      name: 'creatorTriggerName',
      conditionType: 'creatorTriggerCondition',
      conditionValue: 'creatorTriggerValue',
      actionType: 'creatorTriggerAction',
      incidentTemplateId: 'creatorTriggerIncident',
      message: 'creatorTriggerMessage',
    },
    cleared: ['creatorTriggerName', 'creatorTriggerMessage'],
  },
];

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

function control(id: string): Control {
  return byId<Control>(id);
}

function rowBody(row: CreatorRowView): HTMLElement {
  const body = element('div', { className: 'creator-row-body' });
  body.append(
    element('div', { className: 'creator-row-title', text: row.title }),
    element('div', { className: 'creator-row-subtitle', text: row.subtitle }),
  );
  return body;
}

function button(label: string, data: Record<string, string>, className = ''): HTMLButtonElement {
  const b = element('button', { className, text: label, data });
  b.type = 'button';
  return b;
}

function emptyRow(row: CreatorRowView): HTMLElement {
  const node = element('div', { className: 'creator-row empty' });
  node.append(rowBody(row));
  return node;
}

export class CreatorPage {
  /** The map image shown in the preview (its key), so megabytes are read only when it changes. */
  private imageKey = '';

  constructor(
    private readonly host: EngineHost,
    private readonly openBriefing: (overrides: Partial<BriefingView>) => void,
  ) {
    host.onEffects((effects) => {
      if (!this.host.loaded) return;
      if (repaints(effects, ['creator'])) this.guard(() => this.render(false));
      if (repaints(effects, ['creatorCommunity'])) this.guard(() => this.renderCommunity());
    });
  }

  wire(): void {
    const on = (id: string, action: () => void) => byId(id).addEventListener('click', () => this.guard(action));
    for (const tab of document.querySelectorAll<HTMLElement>('[data-creator-tab]')) {
      tab.addEventListener('click', () => this.guard(() => this.openTab(tab.dataset.creatorTab ?? 'map')));
    }
    for (const form of ADD_FORMS) on(form.op, () => this.add(form));
    on('creatorNewProject', () => {
      this.host.run('creatorNewProject');
      this.render(true);
    });
    on('creatorSave', () => this.withValidation(() => this.host.run('creatorSave')));
    on('creatorPublish', () => this.withValidation(() => this.host.run('creatorPublish')));
    on('creatorPlay', () => this.withValidation(() => this.play({})));
    on('creatorClearMapImage', () => {
      this.readHeader();
      this.host.run('creatorClearMapImage');
    });
    for (const field of document.querySelectorAll<Control>('[data-map-field]')) {
      field.addEventListener('change', () => this.guard(() => this.readHeader()));
    }
    const image = byId<HTMLInputElement>('creatorMapImage');
    image.addEventListener('change', () => this.guard(() => this.chooseImage(image)));

    for (const list of Object.keys(LIST_HOSTS) as CreatorListName[]) {
      byId(LIST_HOSTS[list]).addEventListener('click', (event) => {
        const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-delete-index]') : null;
        if (target) this.guard(() => this.host.run('creatorDeleteItem', { list, index: Number(target.dataset.deleteIndex) }));
      });
    }
    byId('creatorProjectList').addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-project-action]') : null;
      const projectId = target?.dataset.projectId;
      if (!target || !projectId) return;
      this.guard(() => {
        const action = target.dataset.projectAction;
        if (action === 'load') {
          this.host.run('creatorLoadProject', { projectId });
          this.render(true);
        } else if (action === 'play') {
          this.play({ projectId });
        } else if (action === 'delete') {
          this.host.run('creatorDeleteProject', { projectId });
        }
      });
    });
    byId('communityProjectList').addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-community-action]') : null;
      const communityId = target?.dataset.communityId;
      if (!target || !communityId) return;
      this.guard(() => {
        if (target.dataset.communityAction === 'install') this.host.run('creatorInstallProject', { communityId });
        else this.play({ communityId });
      });
    });
    // Opening either page draws it afresh.
    document.addEventListener('click', (event) => {
      const nav = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-page]') : null;
      if (!nav || !this.host.loaded) return;
      if (nav.dataset.page === 'editorPage') this.guard(() => this.render(false));
      if (nav.dataset.page === 'communityPage') this.guard(() => this.renderCommunity());
    });
    this.host.ready.then(
      () =>
        this.guard(() => {
          this.host.run('creatorEnsure');
          this.render(true);
          this.renderCommunity();
        }),
      () => undefined, // the page's loader reports the failure
    );
  }

  /** Draws the page; `header` also refills the header and map fields from the project. */
  render(header: boolean): void {
    const view = this.host.panel<CreatorView>('creator');
    for (const [id, choices] of SELECTS) syncOptions(byId<HTMLSelectElement>(id), view.choices[choices]);
    if (header) this.syncHeader(view);
    for (const list of Object.keys(LIST_HOSTS) as CreatorListName[]) this.renderList(list, view.lists[list], view.emptyList);
    this.renderPreview(view.preview);
    this.renderValidation(view.validation);
    this.renderProjects(view);
  }

  renderCommunity(): void {
    const view = this.host.panel<CommunityView>('creatorCommunity');
    const host = byId('communityProjectList');
    if (view.items.length === 0) {
      host.replaceChildren(emptyRow(view.empty));
      return;
    }
    host.replaceChildren(
      ...view.items.map((item) => {
        const card = element('div', { className: 'community-card', data: { communityId: item.communityId } });
        const counts = element('div', { className: 'community-counts' });
        counts.append(...item.counts.map((text) => element('span', { text })));
        const actions = element('div', { className: 'creator-row-actions' });
        if (!item.unreadable) {
          actions.append(
            button('INSTALL', { communityAction: 'install', communityId: item.communityId }),
            button('PLAY', { communityAction: 'play', communityId: item.communityId }, 'primary'),
          );
        }
        card.append(
          element('div', { className: 'community-name', text: item.name }),
          element('div', { className: 'community-author', text: item.author }),
          element('p', { className: 'community-description', text: item.description }),
          counts,
          actions,
        );
        return card;
      }),
    );
  }

  private syncHeader(view: CreatorView): void {
    const h = view.header;
    control('creatorProjectName').value = h.name;
    control('creatorAuthor').value = h.author;
    control('creatorDescription').value = h.description;
    this.syncMapInputs(view);
  }

  private syncMapInputs(view: CreatorView): void {
    const h = view.header;
    control('creatorMapMode').value = h.mapMode;
    control('creatorCentreLat').value = h.centreLat;
    control('creatorCentreLon').value = h.centreLon;
    control('creatorZoom').value = h.zoom;
  }

  private readHeader(): void {
    this.host.run('creatorReadHeader', {
      name: control('creatorProjectName').value,
      author: control('creatorAuthor').value,
      description: control('creatorDescription').value,
      mapMode: control('creatorMapMode').value,
      centreLat: control('creatorCentreLat').value,
      centreLon: control('creatorCentreLon').value,
      zoom: control('creatorZoom').value,
    });
  }

  private openTab(name: string): void {
    for (const tab of document.querySelectorAll<HTMLElement>('[data-creator-tab]')) {
      const active = tab.dataset.creatorTab === name;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-selected', String(active));
    }
    for (const section of document.querySelectorAll<HTMLElement>('#editorPage .creator-section')) {
      section.hidden = section.id !== `creatorTab-${name}`;
    }
    // The validation box is always of the project as the header now says.
    if (name === 'publish') this.readHeader();
  }

  private add(form: AddForm): void {
    const args: Record<string, string> = {};
    for (const [arg, id] of Object.entries(form.fields)) args[arg] = control(id).value;
    try {
      this.host.run(form.op, args);
    } catch (err) {
      // An empty required field: the click is ignored.
      if (isEngineError(err) && err.silent) return;
      throw err;
    }
    for (const id of form.cleared) control(id).value = '';
  }

  /** Save, publish and play read the header first; a refusal shows the validation box. */
  private withValidation(action: () => void): void {
    this.readHeader();
    try {
      action();
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') this.openTab('publish');
      throw err;
    }
  }

  private play(args: { projectId?: string; communityId?: string }): void {
    const result = this.host.run<CreatorPlayResult>('creatorPlay', args);
    this.openBriefing({ title: result.briefingTitle, briefingText: result.briefingText });
  }

  private chooseImage(input: HTMLInputElement): void {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    // The engine says whether the size is allowed before the file is read.
    this.host.run('creatorMapImageAllowed', { bytes: file.size });
    const reader = new FileReader();
    reader.addEventListener('load', () =>
      this.guard(() => {
        this.readHeader();
        this.host.run('creatorSetMapImage', { dataUrl: String(reader.result) });
        this.syncMapInputs(this.host.panel<CreatorView>('creator'));
      }),
    );
    reader.addEventListener('error', () => reportError(reader.error ?? new Error('the image could not be read')));
    reader.readAsDataURL(file);
  }

  private renderList(list: CreatorListName, rows: readonly CreatorRowView[], empty: CreatorRowView): void {
    const host = byId(LIST_HOSTS[list]);
    if (rows.length === 0) {
      host.replaceChildren(emptyRow(empty));
      return;
    }
    host.replaceChildren(
      ...rows.map((row, index) => {
        const node = element('div', { className: 'creator-row' });
        node.append(rowBody(row), button('DELETE', { deleteIndex: String(index) }, 'danger'));
        return node;
      }),
    );
  }

  private renderPreview(preview: CreatorView['preview']): void {
    const image = byId<HTMLImageElement>('creatorMapPreviewImage');
    if (preview.imageKey !== this.imageKey) {
      this.imageKey = preview.imageKey;
      const source = preview.hasImage ? this.host.get<unknown>(preview.imagePointer) : '';
      // Only an image data URL is ever put into the page.
      if (typeof source === 'string' && source.startsWith('data:image/')) image.src = source;
      else image.removeAttribute('src');
    }
    image.hidden = !preview.showImage;
    byId('creatorMapPreview').classList.toggle('with-image', preview.showImage);
    setText(byId('creatorMapPreviewCaption'), preview.caption);
  }

  private renderValidation(validation: CreatorView['validation']): void {
    const box = byId('creatorValidation');
    box.classList.toggle('valid', validation.valid);
    box.replaceChildren(
      element('div', { className: 'creator-validation-heading', text: validation.heading }),
      ...validation.lines.map((line) => element('div', { className: `creator-validation-line ${line.kind}`, text: line.text })),
    );
  }

  private renderProjects(view: CreatorView): void {
    const host = byId('creatorProjectList');
    if (view.projects.length === 0) {
      host.replaceChildren(emptyRow(view.emptyProjects));
      return;
    }
    host.replaceChildren(
      ...view.projects.map((project) => {
        const node = element('div', { className: 'creator-row' });
        node.classList.toggle('current', project.id === view.projectId);
        const actions = element('div', { className: 'creator-row-actions' });
        const data = (action: string) => ({ projectAction: action, projectId: project.id });
        node.classList.toggle('unreadable', project.unreadable === true);
        if (!project.unreadable) actions.append(button('LOAD', data('load')), button('PLAY', data('play'), 'primary'));
        actions.append(button('DELETE', data('delete'), 'danger'));
        node.append(rowBody(project), actions);
        return node;
      }),
    );
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      // A refusal is the player's to read; anything else is a fault.
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
    }
  }
}
