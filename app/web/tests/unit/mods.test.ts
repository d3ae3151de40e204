import { describe, expect, it } from 'vitest';
import { CATEGORIES, MODS, filterMods, indexMods, modStatusLine, normalise } from '../../src/mods';

const indexed = indexMods(MODS);
const names = (query: string, category = '') => filterMods(indexed, query, category).map((r) => r.name);

describe('the mod list', () => {
  it('holds 215 records with unique ids in known categories', () => {
    expect(MODS).toHaveLength(215);
    expect(new Set(MODS.map((m) => m.id)).size).toBe(215);
    const keys = new Set(CATEGORIES.map((c) => c.key));
    expect(MODS.every((m) => keys.has(m.category) && m.version && m.description)).toBe(true);
  });

  it.each([
    ['Ёлка, «ЁЖ» — и т.д.!', 'елка еж и т д'],
    ['Create: Steam \'n\' Rails', 'create steam n rails'],
    ['  oωo  ', 'oωo'],
    ['19.64.0.455', '19 64 0 455'],
  ])('normalise(%s) = %s', (text, out) => expect(normalise(text)).toBe(out));

  it('finds the same records with ё and е, and ignores punctuation', () => {
    expect(names('объёмный')).toEqual(names('ОБЪЕМНЫЙ'));
    expect(names('объёмный')).toContain('3d-Skin-Layers');
    const create = names('create:');
    expect(create).toContain('Create');
    expect(create).toContain('Create Big Cannons');
    expect(create).not.toContain('Mekanism');
  });

  it('matches every word somewhere in the record, including the category label', () => {
    expect(names('графика')).toHaveLength(13);
    expect(names('голосовой чат')).toEqual(['Simple Voice Chat']);
    expect(names('19.64')).toEqual(['Just Enough Items']);
    expect(names('', 'transport')).toEqual(['Create Aeronautics', "Create: Steam 'n' Rails 1.21.1"]);
    expect(names('create', 'transport')).toHaveLength(2);
  });

  it.each([
    [215, 215, 'Всего в сборке 215'],
    [2, 215, 'Показано 2 из 215'],
    [0, 215, 'Ничего не найдено. Попробуй другой запрос или выбери все категории.'],
  ])('status line for %i of %i', (shown, total, line) => expect(modStatusLine(shown, total)).toBe(line));
});
