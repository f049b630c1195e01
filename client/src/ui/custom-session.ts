// The CREATE SESSION page's form, read into prepareCustom arguments.

import type { PrepareCustomArgs, ServiceName } from '../engine/views';
import { byId } from './dom';

const SERVICE_BOXES: ReadonlyArray<readonly [string, ServiceName]> = [
  ['customAmbulance', 'AMBULANCE'],
  ['customPolice', 'POLICE'],
  ['customFire', 'FIRE'],
];

export function readCustomSessionForm(): PrepareCustomArgs {
  return {
    services: SERVICE_BOXES.filter(([id]) => byId<HTMLInputElement>(id).checked).map(([, service]) => service),
    demand: byId<HTMLSelectElement>('customDemand').value,
    shiftLength: Number(byId<HTMLSelectElement>('customLength').value),
    difficulty: byId<HTMLSelectElement>('customDifficulty').value,
  };
}
