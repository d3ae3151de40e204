import { generateKeyPairSync, sign } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { devCatalogPort, openPreviewCatalog, previewInvoke, PREVIEW_REFUSAL, PREVIEW_SNAPSHOT } from '../../src/preview/preview';
import { DEV_PUBLIC_KEY, SAMPLE_ENVELOPE } from '../../src/preview/sample';

const { publicKey, privateKey } = generateKeyPairSync('ed25519');
const rawKey = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
const NOW = Date.UTC(2026, 11, 16);

function envelope(catalog: object): string {
  const payload = Buffer.from(JSON.stringify(catalog));
  return JSON.stringify({ payload: payload.toString('base64'), signature: sign(null, payload, privateKey).toString('base64') });
}

describe('preview catalog', () => {
  it('verifies the built-in sample with the development key and marks it offline', async () => {
    const catalog = (await openPreviewCatalog(SAMPLE_ENVELOPE, true, DEV_PUBLIC_KEY, NOW)) as Record<string, unknown>;
    expect(catalog.offline).toBe(true);
    expect(catalog.schema).toBe(1);
    expect((catalog.servers as Array<{ playable: boolean; loaderVersion: string }>)[0]).toMatchObject({ playable: false, loaderVersion: '21.1.252' });
  });

  it('checks the expiry of a fetched catalog only', async () => {
    const text = envelope({ schema: 1, sequence: 1, expiresAt: NOW / 1000, servers: [] });
    await expect(openPreviewCatalog(text, false, rawKey, NOW)).rejects.toThrow('Каталог устарел');
    await expect(openPreviewCatalog(text, false, rawKey, NOW - 1)).resolves.toMatchObject({ offline: false });
    await expect(openPreviewCatalog(text, true, rawKey, NOW + 1e9)).resolves.toMatchObject({ offline: true });
    await expect(openPreviewCatalog(envelope({ schema: 2, expiresAt: 4102444800, servers: [] }), false, rawKey, NOW)).rejects.toThrow('Каталог устарел');
  });

  it('refuses a changed payload, another key and an oversized text', async () => {
    const good = JSON.parse(envelope({ schema: 1, sequence: 1, expiresAt: 4102444800, servers: [] }));
    const changed = JSON.stringify({ ...good, payload: Buffer.from('{"schema":1,"sequence":2,"expiresAt":4102444800,"servers":[]}').toString('base64') });
    await expect(openPreviewCatalog(changed, false, rawKey, NOW)).rejects.toThrow('Подпись каталога не подтверждена');
    await expect(openPreviewCatalog(JSON.stringify(good), false, DEV_PUBLIC_KEY, NOW)).rejects.toThrow('Подпись каталога не подтверждена');
    await expect(openPreviewCatalog(' '.repeat(2 * 1024 * 1024 + 1), false, rawKey, NOW)).rejects.toThrow('Слишком большой каталог');
    await expect(openPreviewCatalog(' '.repeat(2 * 1024 * 1024), false, rawKey, NOW)).rejects.toThrow(SyntaxError);
  });
});

describe('preview answers', () => {
  it('answers read-only commands and refuses the rest', async () => {
    expect(await previewInvoke('bootstrap')).toEqual(PREVIEW_SNAPSHOT);
    expect(PREVIEW_SNAPSHOT).toMatchObject({ authHost: '127.0.0.1:25585', registrationUrl: 'http://127.0.0.1:25585/web/registration' });
    expect(await previewInvoke('check_launcher_update')).toEqual({ version: 'preview', available: false, notes: '' });
    for (const cmd of ['service_status', 'launch_issue', 'last_local_world']) expect(await previewInvoke(cmd)).toBeNull();
    for (const cmd of ['login', 'prepare_server', 'save_preferences', 'auth_capabilities', 'install_launcher_update']) {
      await expect(previewInvoke(cmd)).rejects.toThrow(PREVIEW_REFUSAL);
    }
  });
});

describe('development catalog port', () => {
  it.each([
    ['', 8787],
    ['?catalogPort=40123', 40123],
    ['?x=1&catalogPort=65535', 65535],
    ['?catalogPort=0', 8787],
    ['?catalogPort=65536', 8787],
    ['?catalogPort=08787', 8787],
    ['?catalogPort=80.1', 8787],
    ['?catalogPort=1e3', 8787],
    ['?catalogPort=80@evil.test', 8787],
  ])('page address %j reads port %i', (search, port) => expect(devCatalogPort(search)).toBe(port));
});
