import { describe, expect, it } from 'vitest';
import { checkPngHeader, parseSkinPreview, skinLayout } from '../../src/skin';

function header(width: number, height: number, type = 'IHDR', total = 45): Uint8Array {
  const bytes = new Uint8Array(total);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  bytes.set([0, 0, 0, 13], 8);
  bytes.set([...type].map((c) => c.charCodeAt(0)), 12);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

describe('PNG header check', () => {
  it.each([
    [header(64, 64), { ok: true, legacy: false }],
    [header(64, 32), { ok: true, legacy: true }],
    [header(64, 48), { ok: false, error: 'Нужен PNG размером 64×64 или 64×32.' }],
    [header(32, 64), { ok: false, error: 'Нужен PNG размером 64×64 или 64×32.' }],
    [header(64, 64, 'IDAT'), { ok: false, error: 'Выбери PNG-скин.' }],
    [header(64, 64).slice(0, 23), { ok: false, error: 'Выбери PNG-скин.' }],
    [new TextEncoder().encode('GIF89a................................'), { ok: false, error: 'Выбери PNG-скин.' }],
  ])('case %#', (bytes, result) => expect(checkPngHeader(bytes)).toEqual(result));
});

describe('saved skin preview', () => {
  it('accepts a PNG data address of a skin size', () => {
    const url = `data:image/png;base64,${base64(header(64, 32))}`;
    expect(parseSkinPreview(url)).toEqual({ url, image: base64(header(64, 32)), legacy: true });
  });

  it.each([
    ['no prefix', `data:image/jpeg;base64,${base64(header(64, 64))}`],
    ['too short', `data:image/png;base64,${base64(header(64, 64, 'IHDR', 44))}`],
    ['too large', `data:image/png;base64,${base64(header(64, 64, 'IHDR', 65537))}`],
    ['bad base64', 'data:image/png;base64,@@@@'],
    ['wrong size', `data:image/png;base64,${base64(header(16, 16))}`],
    ['null', null],
  ])('refuses %s', (_, url) => expect(parseSkinPreview(url)).toBeNull());
});

describe('skin drawing layout', () => {
  it('draws the head alone on 8 x 8', () => {
    const layout = skinLayout(false, 'slim', true);
    expect([layout.width, layout.height]).toEqual([8, 8]);
    expect(layout.parts.map((p) => [p.sx, p.sy, p.dx, p.dy])).toEqual([[8, 8, 0, 0], [40, 8, 0, 0]]);
  });

  it('uses three-pixel arms only for a slim modern skin', () => {
    expect(skinLayout(false, 'slim', false).width).toBe(14);
    expect(skinLayout(true, 'slim', false).width).toBe(16);
    expect(skinLayout(false, 'classic', false).width).toBe(16);
  });

  it('mirrors the right limbs for a legacy skin and has no outer layers', () => {
    const legacy = skinLayout(true, 'classic', false);
    expect(legacy.parts).toHaveLength(7);
    expect(legacy.parts.filter((p) => p.mirror).map((p) => [p.sx, p.sy, p.dx, p.dy])).toEqual([[44, 20, 12, 8], [4, 20, 8, 20]]);
    const modern = skinLayout(false, 'slim', false);
    expect(modern.parts).toHaveLength(12);
    expect(modern.parts.find((p) => p.sx === 36 && p.sy === 52)).toMatchObject({ w: 3, dx: 11, dy: 8 });
  });
});
