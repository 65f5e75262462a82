// The built-in role library, the user's per-role overrides laid over it, and the
// category and search rules the role browser lists it by.

export interface RoleAttribute {
  label: string;
  value: string;
}

export interface LibraryRole {
  id: string;
  name: string;
  category: string;
  tags: string[];
  /** A `MediaRef`: the role card's data URL, or the data URL of the picture the user chose. */
  image: string;
  description: string;
  prompt: string;
  attributes: RoleAttribute[];
}

/** The user's changes by role id; only `image` and `prompt` are ever written. */
export type RoleOverrides = Record<string, Partial<LibraryRole>>;

export const roleOverridesKey = 'role_library_overrides';

const escapeXml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]!);

const font = 'Helvetica, Arial, sans-serif';

/** A character-sheet placeholder in the role's accent colour, as an SVG data URL. */
export function drawRoleCard(title: string, accent: string, subtitle: string): string {
  const rect = (x: number, y: number, w: number, h: number, r: number, fill: string, opacity = 1) =>
    `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}" fill="${escapeXml(fill)}"${opacity === 1 ? '' : ` opacity="${opacity}"`}/>`;
  const text = (x: number, y: number, size: number, fill: string, content: string, bold = false) =>
    `<text x="${x}" y="${y}" font-family="${font}" font-size="${size}"${bold ? ' font-weight="700"' : ''} fill="${escapeXml(fill)}">${escapeXml(content)}</text>`;
  const svg = [
    '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="900" viewBox="0 0 1200 900">',
    '<defs>',
    '<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0%" stop-color="#f5f5f4"/><stop offset="100%" stop-color="#e7e5e4"/></linearGradient>',
    `<linearGradient id="accent" x1="0" y1="0" x2="1" y2="1"><stop offset="0%" stop-color="${escapeXml(accent)}"/><stop offset="100%" stop-color="#111827"/></linearGradient>`,
    '</defs>',
    rect(0, 0, 1200, 900, 36, 'url(#bg)'),
    rect(36, 36, 390, 828, 28, '#ffffff'),
    rect(456, 36, 708, 264, 28, '#ffffff'),
    rect(456, 332, 420, 532, 28, '#ffffff'),
    rect(900, 332, 264, 532, 28, '#ffffff'),
    rect(70, 72, 322, 740, 22, 'url(#accent)', 0.12),
    rect(490, 72, 640, 110, 20, 'url(#accent)', 0.1),
    text(520, 145, 76, accent, title, true),
    text(520, 210, 28, '#52525b', subtitle),
    text(86, 132, 34, '#111827', '角色设定', true),
    text(86, 176, 20, '#71717a', '正面 / 背面 / 侧面'),
    rect(126, 224, 210, 500, 100, accent, 0.82),
    rect(540, 384, 252, 360, 26, accent, 0.16),
    rect(934, 384, 196, 160, 22, accent, 0.16),
    rect(934, 570, 196, 120, 22, accent, 0.12),
    rect(934, 716, 196, 120, 22, accent, 0.1),
    text(560, 430, 28, '#111827', '面部参考', true),
    text(954, 430, 24, '#111827', '材质细节', true),
    text(954, 612, 24, '#111827', '配色说明', true),
    text(954, 758, 24, '#111827', '风格关键词', true),
    '</svg>',
  ].join('');
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

interface BuiltInRole {
  id: string;
  name: string;
  category: string;
  tags: string[];
  cardTitle: string;
  accent: string;
  cardSubtitle: string;
  description: string;
  prompt: string;
  style: string;
}

const builtInRoles: BuiltInRole[] = [
  {
    id: 'role-cyber-reina',
    name: 'Reina',
    category: '未来都市',
    tags: ['女性', '未来', '角色设定'],
    cardTitle: 'REINA',
    accent: '#7c3aed',
    cardSubtitle: '未来都市 · 冷静干练 · 角色板',
    description: '短发、克制表情、未来都市战术服，整体偏冷色工业时尚感。',
    prompt: '未来都市女性角色设定板，短发，冷静神态，战术风短夹克与贴身作战服，正面背面侧面完整展示，附带面部特写与材质细节，高级角色设定图，纯净白底。',
    style: '科幻时装',
  },
  {
    id: 'role-street-naomi',
    name: 'Naomi',
    category: '都市现实',
    tags: ['女性', '都市', '眼镜'],
    cardTitle: 'NAOMI',
    accent: '#b91c1c',
    cardSubtitle: '都市现实 · 利落克制 · 角色板',
    description: '都市现实风角色，短卷发与轻薄外套，整体偏成熟冷感。',
    prompt: '都市现实女性角色设定板，黑色短卷发，轻薄短夹克，眼镜，干净白底，正面背面和头像细节一体化展示，角色设定稿风格，精致服装结构。',
    style: '轻写实',
  },
  {
    id: 'role-alt-zero',
    name: 'Zero',
    category: '赛博幻想',
    tags: ['女性', '次元感', '设定板'],
    cardTitle: 'ZERO',
    accent: '#0f766e',
    cardSubtitle: '赛博幻想 · 轻次元感 · 角色板',
    description: '浅色短发与轻机能服装，更偏轻次元角色展示。',
    prompt: '赛博幻想女性角色设定板，浅色短发，轻机能风夹克短裤，白底角色三视图与头像参考拼板，清晰服装结构和材质说明，高质量角色卡。',
    style: '次元写实',
  },
  {
    id: 'role-adventure-mira',
    name: 'Mira',
    category: '动作冒险',
    tags: ['女性', '冒险', '短发'],
    cardTitle: 'MIRA',
    accent: '#7c2d12',
    cardSubtitle: '动作冒险 · 野外机能 · 角色板',
    description: '动作冒险风角色，实用型装备和靴子，适合任务类设定。',
    prompt: '动作冒险女性角色设定板，短发，实用型背心短裤和护具，高筒靴，白底三视图加头像细节，任务感强，机能冒险风，清晰角色设定展示。',
    style: '机能冒险',
  },
];

/** The four built-in roles, their cards drawn once when the module loads. */
export const sampleRoles: readonly LibraryRole[] = Object.freeze(
  builtInRoles.map((r) => ({
    id: r.id,
    name: r.name,
    category: r.category,
    tags: r.tags,
    image: drawRoleCard(r.cardTitle, r.accent, r.cardSubtitle),
    description: r.description,
    prompt: r.prompt,
    attributes: [
      { label: '类型', value: r.category },
      { label: '性别', value: '女' },
      { label: '年龄段', value: '青年' },
      { label: '风格', value: r.style },
    ],
  })),
);

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored record: a JSON object as stored; anything else (absent, unparsable, array, scalar) is empty. */
export function parseRoleOverrides(raw: string | null): RoleOverrides {
  if (raw === null) return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    return isRecord(parsed) ? (parsed as RoleOverrides) : {};
  } catch {
    return {};
  }
}

/** The record with the patch laid over the role's member (an old member that is no object counts as empty). */
export function patchRoleOverrides(record: RoleOverrides, roleId: string, patch: Partial<LibraryRole>): RoleOverrides {
  const old: unknown = record[roleId];
  return { ...record, [roleId]: { ...(isRecord(old) ? old : {}), ...patch } };
}

const stringMembers = ['name', 'category', 'image', 'description', 'prompt'] as const;

/**
 * The members of a stored override the views can take: string members as strings, tags
 * as lists of strings, attributes as lists of label/value pairs. Anything else (and the
 * id, which keys the override) is left out, so a hand-edited record cannot break the
 * search or the dialog.
 */
function usableOverride(o: Record<string, unknown>): Partial<LibraryRole> {
  const out: Partial<LibraryRole> = {};
  for (const key of stringMembers) if (typeof o[key] === 'string') out[key] = o[key] as string;
  if (Array.isArray(o.tags) && o.tags.every((t) => typeof t === 'string')) out.tags = o.tags as string[];
  if (Array.isArray(o.attributes) && o.attributes.every((a) => isRecord(a) && typeof a.label === 'string' && typeof a.value === 'string')) {
    out.attributes = o.attributes as RoleAttribute[];
  }
  return out;
}

/** Each role with its override laid over it, in the given order. */
export function mergeRoleOverrides(roles: readonly LibraryRole[], overrides: RoleOverrides): LibraryRole[] {
  return roles.map((role) => {
    const o: unknown = Object.prototype.hasOwnProperty.call(overrides, role.id) ? overrides[role.id] : undefined;
    return isRecord(o) ? { ...role, ...usableOverride(o) } : role;
  });
}

export const allRolesCategory = '全部';

/** "全部", then each category in the order first met. */
export function roleCategoriesOf(roles: readonly LibraryRole[]): string[] {
  return [...new Set([allRolesCategory, ...roles.map((r) => r.category)])];
}

/** The roles of the category whose name, description, prompt or a tag contains the trimmed, lower-cased search. */
export function filterRoles(roles: readonly LibraryRole[], category: string, search: string): LibraryRole[] {
  const query = search.trim().toLowerCase();
  return roles.filter((r) => {
    if (category !== allRolesCategory && r.category !== category) return false;
    if (!query) return true;
    return [r.name, r.description, r.prompt].some((v) => v.toLowerCase().includes(query)) || r.tags.some((t) => t.toLowerCase().includes(query));
  });
}

export interface RoleHistoryItem {
  id: string;
  type: 'image';
  content: string;
  nodeName: string;
  promptText: string;
  timestamp: number;
}

/** The history entry an applied role leaves. */
export function createRoleHistoryItem(role: LibraryRole, time: number, randomText: string): RoleHistoryItem {
  return { id: `history_${time}_${randomText}`, type: 'image', content: role.image, nodeName: role.name, promptText: role.prompt, timestamp: time };
}
