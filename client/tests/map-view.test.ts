import assert from 'node:assert/strict';
import { test } from 'node:test';
import maplibregl from 'maplibre-gl';
import { placeable } from '../src/map/map-view';

test('a row is placed only where the renderer can place it', () => {
  const rows: [string, unknown, unknown, boolean][] = [
    ['a Bristol incident', -2.6, 51.45, true],
    ['the poles and the date line', 180, -90, true],
    ['latitude typed as 5145', -2.6, 5145, false],
    ['latitude just past the pole', 0, 90.0001, false],
    ['longitude past the date line', -180.5, 51.45, false],
    ['a non-finite latitude', 0, Number.POSITIVE_INFINITY, false],
    ['NaN', Number.NaN, 51.45, false],
    ['a position the engine wrote as null', null, 51.45, false],
    ['a number as text', '-2.6', '51.45', false],
  ];
  for (const [what, lng, lat, expected] of rows) {
    assert.equal(placeable(lng, lat), expected, what);
    // What the renderer does with the row: a placeable row never throws.
    if (expected) assert.doesNotThrow(() => new maplibregl.LngLat(lng as number, lat as number), what);
  }
  // The fault a bad latitude caused: the renderer throws, which stopped every redraw.
  assert.throws(() => new maplibregl.LngLat(-2.6, 5145), /latitude/);
});
