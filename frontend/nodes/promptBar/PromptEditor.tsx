// The prompt editor: a content-editable field holding text and reference tokens, with
// the "@" menu, whole-token deletion, plain-text paste and input-method composition.
// It never rewrites its content while the user works in it.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { buildToken, isLoneAnchor, isToken, readSegmentsFrom, renderSegmentsInto, type PromptReference } from './editorDom';
import { ReferenceMenu } from './ReferenceMenu';
import { normalizePromptSegments, plainTextOfSegments, promptCaretAnchor, referencedIds, type PromptSegment } from '../prompt/segments';

export interface PromptEditorHandle {
  focus(): void;
  getSegments(): PromptSegment[];
  getPlainText(): string;
  insertReference(nodeId: string): void;
  openReferenceMenu(): void;
  replaceWithText(text: string): void;
  appendText(text: string): void;
}

interface PromptEditorProps {
  nodeId: string;
  segments: readonly PromptSegment[];
  references: readonly PromptReference[];
  isLight: boolean;
  fontSize: number;
  height: number;
  placeholder: string;
  onChange: (segments: PromptSegment[], plainText: string, referenceIds: string[]) => void;
  onReferenceHover?: (reference: PromptReference | null, rect: DOMRect | null) => void;
}

const referencesKey = (refs: readonly PromptReference[]) => refs.map((r) => `${r.nodeId}\u0000${r.label}\u0000${r.type}\u0000${r.previewUrl}`).join('\u0001');

export const PromptEditor = forwardRef<PromptEditorHandle, PromptEditorProps>(function PromptEditor(props, ref) {
  const { nodeId, isLight, fontSize, height, placeholder } = props;
  const elRef = useRef<HTMLDivElement | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const [isEmpty, setIsEmpty] = useState(true);
  const [inUse, setInUse] = useState(false);
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  const [activeRow, setActiveRow] = useState(0);
  const activeRowRef = useRef(0);
  activeRowRef.current = activeRow;
  const menuOpen = useRef(false);
  menuOpen.current = menu !== null;
  const composing = useRef(false);
  const focused = useRef(false);
  const pointerHeld = useRef(false);
  const caret = useRef<Range | null>(null);
  const menuAnchor = useRef<Range | null>(null);
  const lastJson = useRef('');
  const lastRefs = useRef('');
  const shownNode = useRef(nodeId);

  const inside = (range: Range | null | undefined): range is Range => {
    const el = elRef.current;
    return !!el && !!range && el.contains(range.startContainer) && el.contains(range.endContainer);
  };
  const endRange = (el: HTMLElement) => {
    const r = el.ownerDocument.createRange();
    r.selectNodeContents(el);
    r.collapse(false);
    return r;
  };
  const setCaret = (range: Range) => {
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
    caret.current = range.cloneRange();
  };

  const markEmpty = (segs: readonly PromptSegment[]) => setIsEmpty(segs.length === 0 || (!plainTextOfSegments(segs).trim() && referencedIds(segs).length === 0));

  const render = (segs: readonly PromptSegment[]) => {
    const el = elRef.current;
    if (!el) return;
    renderSegmentsInto(el, segs, latest.current.references);
    lastJson.current = JSON.stringify(segs);
    lastRefs.current = referencesKey(latest.current.references);
    markEmpty(segs);
  };

  const emitChange = useCallback(() => {
    const el = elRef.current;
    if (!el) return;
    const segs = readSegmentsFrom(el);
    lastJson.current = JSON.stringify(segs);
    markEmpty(segs);
    latest.current.onChange(segs, plainTextOfSegments(segs), referencedIds(segs));
  }, []);

  const closeMenu = () => setMenu(null);

  const openMenuAt = (range: Range | null) => {
    const el = elRef.current;
    if (!el || !latest.current.references.length) return;
    const anchor = inside(range) ? range.cloneRange() : endRange(el);
    menuAnchor.current = anchor;
    const rect = anchor.getBoundingClientRect();
    if (rect.width || rect.height) setMenu({ left: rect.left, top: rect.bottom + 6 });
    else {
      const box = el.getBoundingClientRect();
      setMenu({ left: box.left + 8, top: box.top + 34 });
    }
    setActiveRow(0);
  };

  const insertReference = (id: string, removeAt: boolean) => {
    const el = elRef.current;
    const refs = latest.current.references;
    if (!el || !refs.some((r) => r.nodeId === id)) return;
    el.focus();
    const range = inside(menuAnchor.current) ? menuAnchor.current.cloneRange() : inside(caret.current) ? caret.current.cloneRange() : endRange(el);
    const start = range.startContainer;
    if (removeAt && start.nodeType === 3 && range.startOffset > 0 && start.textContent?.[range.startOffset - 1] === '@') {
      const at = range.startOffset - 1;
      const collapsed = range.collapsed;
      (start as Text).deleteData(at, 1);
      range.setStart(start, at);
      if (collapsed) range.collapse(true);
    }
    const doc = el.ownerDocument;
    const anchor = doc.createTextNode(promptCaretAnchor);
    range.collapse(true);
    range.insertNode(anchor);
    range.insertNode(buildToken(doc, id, refs.find((r) => r.nodeId === id)));
    for (const child of Array.from(el.childNodes)) if (child.nodeType === 3 && !child.textContent) child.remove();
    const after = doc.createRange();
    after.setStart(anchor, 1);
    after.collapse(true);
    setCaret(after);
    menuAnchor.current = null;
    closeMenu();
    emitChange();
  };

  const inputStep = () => {
    emitChange();
    const el = elRef.current;
    const sel = window.getSelection();
    const range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
    if (el && range && inside(range) && range.startContainer.nodeType === 3 && range.startOffset > 0 && range.startContainer.textContent?.[range.startOffset - 1] === '@') {
      openMenuAt(range);
    } else closeMenu();
  };

  useImperativeHandle(ref, () => ({
    focus: () => elRef.current?.focus(),
    getSegments: () => (elRef.current ? readSegmentsFrom(elRef.current) : normalizePromptSegments(latest.current.segments)),
    getPlainText: () => plainTextOfSegments(elRef.current ? readSegmentsFrom(elRef.current) : normalizePromptSegments(latest.current.segments)).trim(),
    insertReference: (id: string) => insertReference(id, false),
    openReferenceMenu: () => openMenuAt(caret.current),
    replaceWithText: (text: string) => {
      render(text ? [{ type: 'text', text }] : []);
      emitChange();
      elRef.current?.focus();
    },
    appendText: (text: string) => {
      const el = elRef.current;
      const add = text.trim();
      if (!el || !add) return;
      const segs = readSegmentsFrom(el);
      const last = segs[segs.length - 1];
      const needsBreak = segs.length > 0 && !(last?.type === 'text' && /[\s]$/.test(last.text));
      render(normalizePromptSegments([...segs, { type: 'text', text: needsBreak ? `\n${add}` : add }]));
      emitChange();
      el.focus();
      setCaret(endRange(el));
    },
  }));

  // Take over the record's segments when they changed elsewhere, unless the editor is in use.
  useLayoutEffect(() => {
    const el = elRef.current;
    if (!el) return;
    const segs = normalizePromptSegments(props.segments);
    const json = JSON.stringify(segs);
    if (props.nodeId !== shownNode.current) {
      shownNode.current = props.nodeId;
      render(segs);
      return;
    }
    const refsChanged = referencesKey(props.references) !== lastRefs.current;
    if (json === lastJson.current && !refsChanged) return;
    const busy = composing.current || focused.current || pointerHeld.current || el.ownerDocument.activeElement === el;
    if (busy) {
      if (JSON.stringify(readSegmentsFrom(el)) === json) lastJson.current = json;
      return;
    }
    render(segs);
  });

  // Remember the caret while the editor is mounted.
  useEffect(() => {
    const onSelection = () => {
      const sel = window.getSelection();
      if (!sel || !sel.rangeCount) return;
      const range = sel.getRangeAt(0);
      if (inside(range)) caret.current = range.cloneRange();
    };
    document.addEventListener('selectionchange', onSelection);
    const release = () => {
      pointerHeld.current = false;
    };
    document.addEventListener('pointerup', release, true);
    return () => {
      document.removeEventListener('selectionchange', onSelection);
      document.removeEventListener('pointerup', release, true);
    };
  }, []);

  // The neighbour of a node, passing over empty text nodes left by range insertions.
  const sibling = (node: Node, back: boolean): Node | null => {
    let n = back ? node.previousSibling : node.nextSibling;
    while (n && n.nodeType === 3 && !n.textContent) n = back ? n.previousSibling : n.nextSibling;
    return n;
  };

  const removeTokenNextToCaret = (event: KeyboardEvent, back: boolean): boolean => {
    const el = elRef.current;
    const sel = window.getSelection();
    if (!el || !sel || !sel.rangeCount || !sel.isCollapsed) return false;
    const range = sel.getRangeAt(0);
    if (!el.contains(range.startContainer)) return false;
    const c = range.startContainer;
    const o = range.startOffset;
    let target: Node | null = null;
    if (c.nodeType === 3) {
      const text = c.textContent ?? '';
      const anchorsOnly = (s: string) => s.split(promptCaretAnchor).join('') === '';
      if (isLoneAnchor(c) || (back ? anchorsOnly(text.slice(0, o)) : anchorsOnly(text.slice(o)))) target = sibling(c, back);
    } else {
      let n: Node | null = back ? c.childNodes[o - 1] ?? null : c.childNodes[o] ?? null;
      if (n && n.nodeType === 3 && !n.textContent) n = sibling(n, back);
      if (isLoneAnchor(n)) n = sibling(n!, back);
      target = n;
    }
    if (!isToken(target)) return false;
    event.preventDefault();
    const next = target.nextSibling;
    const prev = target.previousSibling;
    target.remove();
    const place = next ?? prev;
    if (place) {
      const r = el.ownerDocument.createRange();
      r.setStartAfter(place);
      r.collapse(true);
      setCaret(r);
    }
    emitChange();
    return true;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (composing.current || event.nativeEvent.isComposing || event.keyCode === 229) return;
    const refs = latest.current.references;
    if (menuOpen.current && refs.length) {
      const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
      if (plain && /^[1-9]$/.test(event.key) && refs[Number(event.key) - 1]) {
        event.preventDefault();
        insertReference(refs[Number(event.key) - 1].nodeId, true);
        return;
      }
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setActiveRow((a) => (a + step + refs.length) % refs.length);
        return;
      }
      if (event.key === 'Enter') {
        event.preventDefault();
        const row = refs[activeRowRef.current] ?? refs[0];
        insertReference(row.nodeId, true);
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        closeMenu();
        return;
      }
    }
    if (event.key === 'Backspace') removeTokenNextToCaret(event, true);
    else if (event.key === 'Delete') removeTokenNextToCaret(event, false);
  };

  const onClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const mark = (event.target as HTMLElement).closest?.('[data-remove-prompt-reference]');
    if (!mark) return;
    event.stopPropagation();
    event.preventDefault();
    const token = mark.closest('[data-prompt-reference-token]');
    token?.remove();
    emitChange();
    elRef.current?.focus();
  };

  const hoverRef = (target: EventTarget | null) => {
    const token = (target as HTMLElement | null)?.closest?.('[data-prompt-reference-token]') as HTMLElement | null;
    if (!token) return null;
    const id = token.dataset.promptReferenceId;
    return { token, reference: latest.current.references.find((r) => r.nodeId === id) ?? null };
  };

  const textColor = isLight ? '#171717' : '#f5f5f5';
  return (
    <div className="relative w-full" style={{ height }}>
      {isEmpty && !inUse ? (
        <div className="pointer-events-none absolute inset-0 select-none overflow-hidden px-1 opacity-45" style={{ fontSize, lineHeight: 1.58, color: textColor }}>
          {placeholder}
        </div>
      ) : null}
      <div
        ref={elRef}
        role="textbox"
        aria-multiline="true"
        aria-label={placeholder}
        contentEditable
        suppressContentEditableWarning
        data-prompt-bar=""
        data-testid="canvas-node-prompt-input"
        className="h-full w-full overflow-y-auto px-1 outline-none [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
        // Its own layout and paint: a key lays out the editor alone, not the node and the canvas around it.
        style={{ fontSize, lineHeight: 1.58, color: textColor, overflowWrap: 'anywhere', whiteSpace: 'pre-wrap', overscrollBehavior: 'contain', contain: 'strict' }}
        onInput={(e) => {
          if (composing.current || (e.nativeEvent as InputEvent).isComposing) return;
          inputStep();
        }}
        onKeyDown={onKeyDown}
        onPaste={(e) => {
          e.preventDefault();
          const text = e.clipboardData.getData('text/plain');
          if (text) document.execCommand('insertText', false, text);
        }}
        onCompositionStart={() => {
          composing.current = true;
          closeMenu();
        }}
        // The committed text is the prompt at once: a run or a save right after reads it.
        onCompositionEnd={() => {
          composing.current = false;
          inputStep();
        }}
        onPointerDown={(e) => {
          e.stopPropagation();
          pointerHeld.current = true;
          setInUse(true);
        }}
        onMouseDown={(e) => e.stopPropagation()}
        onWheel={(e) => e.stopPropagation()}
        onFocus={() => {
          focused.current = true;
          setInUse(true);
        }}
        onBlur={() => {
          focused.current = false;
          pointerHeld.current = false;
          setInUse(false);
          closeMenu();
          if (!composing.current) emitChange();
        }}
        onClick={onClick}
        onMouseOver={(e) => {
          const hit = hoverRef(e.target);
          if (hit?.reference) latest.current.onReferenceHover?.(hit.reference, hit.token.getBoundingClientRect());
        }}
        onMouseOut={(e) => {
          if (!hoverRef(e.relatedTarget)) latest.current.onReferenceHover?.(null, null);
        }}
      />
      {menu && props.references.length ? (
        <ReferenceMenu
          position={menu}
          references={props.references}
          activeRow={activeRow}
          isLight={isLight}
          onHoverRow={setActiveRow}
          onChoose={(id) => insertReference(id, true)}
        />
      ) : null}
    </div>
  );
});
