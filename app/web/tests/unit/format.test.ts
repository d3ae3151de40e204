import { describe, expect, it } from 'vitest';
import { byteSize, gigabytes, percent, releaseLabel, sizeText, versionLabel } from '../../src/format';

describe('labels', () => {
  it.each([
    ['alpha-73', '0.1.0-alpha.73'],
    ['alpha-7-hotfix', '0.1.0-alpha.7'],
    ['alpha-', 'alpha-'],
    ['alpha-7x', 'alpha-7x'],
    ['beta-3', 'beta-3'],
  ])('releaseLabel(%s) = %s', (id, label) => expect(releaseLabel(id)).toBe(label));

  it.each([
    ['0.1.0-alpha.73', 'alpha.73'],
    ['alpha.73', 'alpha.73'],
    ['', '—'],
    [undefined, '—'],
    [null, '—'],
  ])('versionLabel(%s) = %s', (text, label) => expect(versionLabel(text)).toBe(label));
});

describe('sizes', () => {
  it.each([
    [6656, '6.5 ГБ'],
    [8192, '8 ГБ'],
    [10240, '10 ГБ'],
    [7000, '6.8 ГБ'],
  ])('gigabytes(%i) = %s', (mb, text) => expect(gigabytes(mb)).toBe(text));

  it('writes the settings size with a Russian decimal comma', () => {
    expect(sizeText(6656)).toBe('6,5 ГБ');
    expect(sizeText(16384)).toBe('16 ГБ');
  });

  it.each([
    [0, '0 Б'],
    [1, '1 КБ'],
    [1025, '2 КБ'],
    [1024 ** 2, '1 МБ'],
    [1024 ** 2 + 1, '2 МБ'],
    [1.5 * 1024 ** 3, '1,5 ГБ'],
    [1024 ** 3 * 2.345, '2,35 ГБ'],
  ])('byteSize(%d) = %s', (n, text) => expect(byteSize(n)).toBe(text));
});

describe('percent', () => {
  it.each([
    [{ completed: 3, total: 8 }, 38],
    [{ completed: 5, total: 0 }, null],
    [{ completed: 9, total: 8 }, 100],
    [{ completed: 0, total: 8 }, 0],
  ])('%o gives %s', (p, value) => expect(percent({ phase: 'download', message: '', ...p })).toBe(value));
});
