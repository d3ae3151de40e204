// Local checks of a skin PNG and the layout of the skin preview drawing.

export const MAX_SKIN_BYTES = 65536;
export const PNG_PREFIX = 'data:image/png;base64,';
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export type HeaderCheck = { ok: true; legacy: boolean } | { ok: false; error: string };

export function checkPngHeader(bytes: Uint8Array): HeaderCheck {
  const notPng = { ok: false as const, error: 'Выбери PNG-скин.' };
  if (bytes.length < 24) return notPng;
  if (!SIGNATURE.every((b, i) => bytes[i] === b)) return notPng;
  if (String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]) !== 'IHDR') return notPng;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (width !== 64 || (height !== 64 && height !== 32)) {
    return { ok: false, error: 'Нужен PNG размером 64×64 или 64×32.' };
  }
  return { ok: true, legacy: height === 32 };
}

export interface SavedSkin {
  url: string;
  image: string;
  legacy: boolean;
}

/** The saved skin's preview, or null when it is not a usable skin image. */
export function parseSkinPreview(url: string | null | undefined): SavedSkin | null {
  if (typeof url !== 'string' || !url.startsWith(PNG_PREFIX)) return null;
  const image = url.slice(PNG_PREFIX.length);
  if (image.length > 87384) return null;
  let bytes: Uint8Array;
  try {
    bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  if (bytes.length < 45 || bytes.length > MAX_SKIN_BYTES) return null;
  const header = checkPngHeader(bytes);
  return header.ok ? { url, image, legacy: header.legacy } : null;
}

export interface SkinPart {
  sx: number;
  sy: number;
  w: number;
  h: number;
  dx: number;
  dy: number;
  mirror?: boolean;
}

export interface SkinLayout {
  width: number;
  height: number;
  parts: SkinPart[];
}

export function skinLayout(legacy: boolean, variant: string, headOnly: boolean): SkinLayout {
  if (headOnly) {
    return {
      width: 8,
      height: 8,
      parts: [
        { sx: 8, sy: 8, w: 8, h: 8, dx: 0, dy: 0 },
        { sx: 40, sy: 8, w: 8, h: 8, dx: 0, dy: 0 },
      ],
    };
  }
  const a = variant === 'slim' && !legacy ? 3 : 4;
  const parts: SkinPart[] = [
    { sx: 8, sy: 8, w: 8, h: 8, dx: a, dy: 0 },
    { sx: 40, sy: 8, w: 8, h: 8, dx: a, dy: 0 },
    { sx: 20, sy: 20, w: 8, h: 12, dx: a, dy: 8 },
    { sx: 44, sy: 20, w: a, h: 12, dx: 0, dy: 8 },
    legacy
      ? { sx: 44, sy: 20, w: a, h: 12, dx: a + 8, dy: 8, mirror: true }
      : { sx: 36, sy: 52, w: a, h: 12, dx: a + 8, dy: 8 },
    { sx: 4, sy: 20, w: 4, h: 12, dx: a, dy: 20 },
    legacy
      ? { sx: 4, sy: 20, w: 4, h: 12, dx: a + 4, dy: 20, mirror: true }
      : { sx: 20, sy: 52, w: 4, h: 12, dx: a + 4, dy: 20 },
  ];
  if (!legacy) {
    parts.push(
      { sx: 20, sy: 36, w: 8, h: 12, dx: a, dy: 8 },
      { sx: 44, sy: 36, w: a, h: 12, dx: 0, dy: 8 },
      { sx: 52, sy: 52, w: a, h: 12, dx: a + 8, dy: 8 },
      { sx: 4, sy: 36, w: 4, h: 12, dx: a, dy: 20 },
      { sx: 4, sy: 52, w: 4, h: 12, dx: a + 4, dy: 20 },
    );
  }
  return { width: 8 + 2 * a, height: 32, parts };
}

/** Draws a decoded skin image; false when the image has no skin size. */
export function drawSkin(canvas: HTMLCanvasElement, img: HTMLImageElement, variant: string, headOnly: boolean): boolean {
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (w !== 64 || (h !== 64 && h !== 32)) return false;
  const layout = skinLayout(h === 32, variant, headOnly);
  canvas.width = layout.width;
  canvas.height = layout.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  ctx.imageSmoothingEnabled = false;
  ctx.clearRect(0, 0, layout.width, layout.height);
  for (const p of layout.parts) {
    if (p.mirror) {
      ctx.save();
      ctx.translate(p.dx + p.w, p.dy);
      ctx.scale(-1, 1);
      ctx.drawImage(img, p.sx, p.sy, p.w, p.h, 0, 0, p.w, p.h);
      ctx.restore();
    } else {
      ctx.drawImage(img, p.sx, p.sy, p.w, p.h, p.dx, p.dy, p.w, p.h);
    }
  }
  return true;
}
