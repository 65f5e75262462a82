// Registered actions: one definition per command with its label, key test and perform
// function. The shortcut table, menus and toolbars all run the same definitions.

/** The fields of a key press that key tests and actions read. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

export interface ActionDefinition<Ctx> {
  id: string;
  /** Text-table key of the label menus, toolbars and the shortcut help show. */
  labelKey?: string;
  /** A fixed label shown in every language, for actions the text tables name no key for. */
  fixedLabel?: string;
  /** The key test; actions without one are reached from menus and toolbars only. */
  keys?: (e: KeyPress, ctx: Ctx) => boolean;
  /** "ignored": an auto-repeated press only has its default prevented. */
  repeat?: 'acts' | 'ignored';
  /** Key rows that decide about the default themselves say false. */
  prevent?: boolean;
  /** Runs the action; the key press is given when a key started it, the choice (a node
   * type, say) when a menu entry did. */
  perform(ctx: Ctx, e?: KeyPress, input?: string): void;
}

/** The label of an action in the current language; empty for an action shown nowhere. */
export function actionLabel(def: Pick<ActionDefinition<unknown>, 'labelKey' | 'fixedLabel'> | undefined, t: (key: string) => unknown): string {
  if (!def) return '';
  if (def.labelKey) return String(t(def.labelKey));
  return def.fixedLabel ?? '';
}

export class ActionRegistry<Ctx> {
  private readonly byId = new Map<string, ActionDefinition<Ctx>>();
  private readonly order: ActionDefinition<Ctx>[] = [];

  constructor(definitions: readonly ActionDefinition<Ctx>[] = []) {
    for (const d of definitions) this.register(d);
  }

  /** Adds a definition; an id is registered once. Answers the function that removes it. */
  register(def: ActionDefinition<Ctx>): () => void {
    if (this.byId.has(def.id)) throw new Error(`action "${def.id}" is already registered`);
    this.byId.set(def.id, def);
    this.order.push(def);
    return () => {
      if (this.byId.get(def.id) !== def) return;
      this.byId.delete(def.id);
      this.order.splice(this.order.indexOf(def), 1);
    };
  }

  get(id: string): ActionDefinition<Ctx> | undefined {
    return this.byId.get(id);
  }

  /** Every definition in registration order (the order key tests are tried in). */
  list(): readonly ActionDefinition<Ctx>[] {
    return this.order;
  }

  /** Runs the action `id`; false when no such action is registered. */
  run(id: string, ctx: Ctx, e?: KeyPress, input?: string): boolean {
    const def = this.byId.get(id);
    if (!def) return false;
    def.perform(ctx, e, input);
    return true;
  }

  /** The first action whose key test takes the press (no two take the same press). */
  match(e: KeyPress, ctx: Ctx): ActionDefinition<Ctx> | undefined {
    return this.order.find((d) => d.keys?.(e, ctx));
  }
}
