// True when a key event belongs to a text field rather than to the canvas.
const typingSelector = 'input, textarea, [contenteditable="true"], [data-prompt-bar]';

function isTypingElement(el: Element | null | undefined): boolean {
  if (!el || typeof (el as Element).closest !== 'function') return false;
  if (el.closest(typingSelector)) return true;
  return (el as HTMLElement).isContentEditable === true;
}

export function isTypingTarget(target: EventTarget | null | undefined): boolean {
  if (target && typeof (target as Element).closest === 'function' && isTypingElement(target as Element)) return true;
  const active = typeof document !== 'undefined' ? document.activeElement : null;
  return isTypingElement(active);
}
