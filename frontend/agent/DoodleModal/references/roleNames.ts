// The names of the character slots' placeholders; small, so the main module keeps them for the board.

/** The most role references a storyboard offers. */
export const maxRoleCount = 25;

/** The name of the placeholder in character slot `index` (from 0). */
export const roleName = (index: number): string => `角色${index + 1}`;

/** The placeholder names of every role slot, in slot order. */
export const defaultRoleNames: readonly string[] = Object.freeze(Array.from({ length: maxRoleCount }, (_, i) => roleName(i)));
