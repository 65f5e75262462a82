// The project name beside the logo; a click edits it in place.
import { useEffect, useRef, useState } from 'react';

interface ProjectNameEditorProps {
  /** The shown name: the untitled text already substituted. */
  displayName: string;
  isLight: boolean;
  headerZoom: number;
  onRename: (name: string) => void;
}

export function ProjectNameEditor({ displayName, isLight, headerZoom, onRename }: ProjectNameEditorProps) {
  const [isEditing, setIsEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  // Escape ends editing; the blur that follows must not rename.
  const cancelled = useRef(false);
  useEffect(() => {
    if (isEditing) inputRef.current?.focus();
  }, [isEditing]);

  const z = headerZoom;
  const text = {
    color: isLight ? '#555' : '#e5e5e5',
    fontSize: Math.round(13 / z),
    lineHeight: `${Math.round(24 / z)}px`,
    height: Math.round(24 / z),
  };
  const finish = () => {
    if (!cancelled.current) onRename(draft.trim());
    cancelled.current = false;
    setIsEditing(false);
  };

  return (
    <div className="pointer-events-auto" style={{ maxWidth: Math.round(320 / z) }}>
      {isEditing ? (
        <input
          ref={inputRef}
          data-testid="project-name-input"
          className="border-none bg-transparent font-medium outline-none"
          style={{ ...text, width: Math.round(300 / z) }}
          value={draft}
          onChange={(e) => setDraft(e.currentTarget.value)}
          onBlur={finish}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
            else if (e.key === 'Escape') {
              cancelled.current = true;
              setDraft('');
              e.currentTarget.blur();
            }
          }}
        />
      ) : (
        <div
          data-testid="project-name"
          className="cursor-text truncate text-left font-medium hover:opacity-80"
          style={{ ...text, maxWidth: Math.round(300 / z) }}
          onClick={() => {
            setDraft(displayName);
            cancelled.current = false;
            setIsEditing(true);
          }}
        >
          {displayName}
        </div>
      )}
    </div>
  );
}
