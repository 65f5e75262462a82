// Local project passwords: PBKDF2-HMAC-SHA-256 records under the scoped
// `project_locks` key, the lock/unlock flow and its two dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { accountScopeChangedEvent, readScopedItem, scopedKeyNames, scopedStorageKey } from '../shell/storageKeys';

export interface ProjectLock {
  passwordHash?: string;
  salt?: string;
  iterations?: number;
  updatedAt: number;
  /** Plain text kept by earlier versions; converted to a hash when read. */
  password?: string;
}

export type ProjectLockMap = Record<string, ProjectLock>;

export const lockIterations = 600_000;
const saltBytes = 16;
const hashBytes = 32;

const toHex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
function fromHex(hex: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

export async function derivePasswordHash(password: string, saltHex: string, iterations: number): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('当前环境不支持安全密码存储');
  const key = await subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: fromHex(saltHex), iterations }, key, hashBytes * 8);
  return toHex(new Uint8Array(bits));
}

export async function makeLockRecord(password: string, updatedAt = Date.now()): Promise<ProjectLock> {
  const salt = toHex(globalThis.crypto.getRandomValues(new Uint8Array(saltBytes)));
  return { passwordHash: await derivePasswordHash(password, salt, lockIterations), salt, iterations: lockIterations, updatedAt };
}

/** Constant-time comparison of two hex digests. */
function sameDigest(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i += 1) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

export async function verifyLockRecord(record: ProjectLock | undefined | null, typed: string): Promise<boolean> {
  if (!record) return false;
  if (record.passwordHash && record.salt) {
    const digest = await derivePasswordHash(typed, record.salt, record.iterations || lockIterations);
    return sameDigest(digest, record.passwordHash);
  }
  return typeof record.password === 'string' && record.password !== '' && record.password === typed;
}

export function readLockMap(): ProjectLockMap {
  try {
    const parsed: unknown = JSON.parse(readScopedItem(scopedKeyNames.projectLocks) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as ProjectLockMap) : {};
  } catch {
    return {};
  }
}

/** The map stored under `key`, or `fallback` when it is absent or unreadable. */
function storedLockMapOr(key: string, fallback: ProjectLockMap): ProjectLockMap {
  try {
    const raw = localStorage.getItem(key);
    const parsed: unknown = raw ? JSON.parse(raw) : null;
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as ProjectLockMap) : fallback;
  } catch {
    return fallback;
  }
}

const sameRecord = (a: ProjectLock | undefined, b: ProjectLock | undefined) => JSON.stringify(a) === JSON.stringify(b);

function writeLockMap(key: string, map: ProjectLockMap): void {
  try {
    localStorage.setItem(key, JSON.stringify(map));
  } catch {
    /* kept in memory */
  }
}

// The stored records changed outside a hook (a lock moved with its project to a new id).
const locksChangedEvent = 'mivo:project-locks-changed';

/** The lock of the project `from` goes with its content to the id `to` it goes on under. */
export function moveProjectLock(from: string, to: string): void {
  const key = scopedStorageKey(scopedKeyNames.projectLocks);
  const { [from]: record, ...rest } = storedLockMapOr(key, {});
  if (!record) return;
  writeLockMap(key, { ...rest, [to]: record });
  window.dispatchEvent(new Event(locksChangedEvent));
}

const isLegacy = (r: ProjectLock | undefined) => !!r && !r.passwordHash && typeof r.password === 'string' && r.password !== '';

export function useProjectLocks() {
  const [locks, setLocks] = useState<ProjectLockMap>(readLockMap);
  const scopeKey = useRef(scopedStorageKey(scopedKeyNames.projectLocks));
  const locksRef = useRef(locks);
  locksRef.current = locks;

  // Each change applies to the map as stored now: another window of the same
  // account may have set or removed a password since this one read it.
  const update = useCallback((change: (map: ProjectLockMap) => ProjectLockMap) => {
    setLocks((prev) => {
      const next = change(storedLockMapOr(scopeKey.current, prev));
      writeLockMap(scopeKey.current, next);
      return next;
    });
  }, []);

  // Plain-text records of earlier versions become hashed records at once.
  const convertLegacy = useCallback(async (map: ProjectLockMap, key: string) => {
    for (const [id, record] of Object.entries(map)) {
      if (!isLegacy(record)) continue;
      try {
        const hashed = await makeLockRecord(record.password as string, record.updatedAt);
        if (scopeKey.current !== key) return;
        update((prev) => (sameRecord(prev[id], record) ? { ...prev, [id]: hashed } : prev));
      } catch {
        /* no Web Crypto: the record keeps working as before */
      }
    }
  }, [update]);

  useEffect(() => {
    writeLockMap(scopeKey.current, locksRef.current);
    void convertLegacy(locksRef.current, scopeKey.current);
    const onScope = () => {
      scopeKey.current = scopedStorageKey(scopedKeyNames.projectLocks);
      const map = readLockMap();
      setLocks(map);
      writeLockMap(scopeKey.current, map);
      void convertLegacy(map, scopeKey.current);
    };
    const onChanged = () => setLocks(storedLockMapOr(scopeKey.current, locksRef.current));
    window.addEventListener(accountScopeChangedEvent, onScope);
    window.addEventListener(locksChangedEvent, onChanged);
    return () => {
      window.removeEventListener(accountScopeChangedEvent, onScope);
      window.removeEventListener(locksChangedEvent, onChanged);
    };
  }, [convertLegacy]);

  const getLock = useCallback((projectId: string) => locksRef.current[projectId] ?? null, []);
  const hasLock = useCallback((projectId: string) => {
    const r = locks[projectId];
    return !!r && (!!r.passwordHash || !!r.password);
  }, [locks]);

  const setProjectLock = useCallback(async (projectId: string, password: string) => {
    const trimmed = (password ?? '').trim();
    if (!trimmed) return false;
    let record: ProjectLock;
    try {
      record = await makeLockRecord(trimmed);
    } catch {
      return false;
    }
    update((prev) => ({ ...prev, [projectId]: record }));
    return true;
  }, [update]);

  const removeProjectLock = useCallback((projectId: string) => {
    update((prev) => {
      if (!(projectId in prev)) return prev;
      const { [projectId]: _gone, ...rest } = prev;
      return rest;
    });
  }, [update]);

  const verifyProjectLock = useCallback(async (projectId: string, password: string) => {
    const record = locksRef.current[projectId];
    const ok = await verifyLockRecord(record, password);
    if (ok && isLegacy(record)) {
      const key = scopeKey.current;
      try {
        const hashed = await makeLockRecord(password, record.updatedAt);
        if (scopeKey.current === key) update((prev) => (sameRecord(prev[projectId], record) ? { ...prev, [projectId]: hashed } : prev));
      } catch {
        /* stays in the earlier form */
      }
    }
    return ok;
  }, [update]);

  const lockedProjectIds = useMemo(() => Object.keys(locks), [locks]);
  return { locks, hasLock, getLock, setProjectLock, removeProjectLock, verifyProjectLock, lockedProjectIds };
}

export interface ProjectUnlockState {
  projectId: string;
  projectName: string;
  mode: 'initial' | 'switch';
}

export interface ProjectLockFlowArgs {
  currentProjectId: string;
  projectName: string;
  hasLock: (projectId: string) => boolean;
  setProjectLock: (projectId: string, password: string) => Promise<boolean>;
  removeProjectLock: (projectId: string) => void;
  verifyProjectLock: (projectId: string, password: string) => Promise<boolean>;
  switchToProjectAndResetViewport: (projectId: string) => Promise<unknown>;
  showToast: (text: string) => void;
}

export function useProjectLockFlow(args: ProjectLockFlowArgs) {
  const { currentProjectId, projectName, hasLock } = args;
  const argsRef = useRef(args);
  argsRef.current = args;
  const [lockPasswordDraft, setLockPasswordDraft] = useState('');
  const [unlockPasswordDraft, setUnlockPasswordDraft] = useState('');
  const [showProjectLockModal, setShowProjectLockModal] = useState(false);
  const [showProjectUnlockModal, setShowProjectUnlockModal] = useState(false);
  const [projectUnlockState, setProjectUnlockState] = useState<ProjectUnlockState | null>(null);
  const [unlockedProjectIds, setUnlockedProjectIds] = useState<string[]>([]);

  const currentProjectLockEnabled = hasLock(currentProjectId);
  const currentUnlocked = unlockedProjectIds.includes(currentProjectId);
  /** The current project must stay hidden and inert until it is unlocked. */
  const currentProjectConcealed = currentProjectLockEnabled && !currentUnlocked;

  useEffect(() => {
    if (currentProjectLockEnabled && !currentUnlocked) {
      setProjectUnlockState({ projectId: currentProjectId, projectName, mode: 'initial' });
      setShowProjectUnlockModal(true);
    }
  }, [currentProjectId, currentProjectLockEnabled, currentUnlocked, projectName]);

  const openProjectLockModal = useCallback(() => {
    setLockPasswordDraft('');
    setShowProjectLockModal(true);
  }, []);
  const closeProjectLockModal = useCallback(() => setShowProjectLockModal(false), []);
  const requestSwitchLockedProject = useCallback((state: ProjectUnlockState) => {
    setProjectUnlockState(state);
    setUnlockPasswordDraft('');
    setShowProjectUnlockModal(true);
  }, []);
  const cancelProjectUnlock = useCallback(() => {
    setShowProjectUnlockModal(false);
    setProjectUnlockState(null);
  }, []);

  const saveCurrentProjectPassword = useCallback(async () => {
    const a = argsRef.current;
    if (!(await a.setProjectLock(a.currentProjectId, lockPasswordDraft))) {
      a.showToast('请输入有效密码');
      return;
    }
    setUnlockedProjectIds((ids) => (ids.includes(a.currentProjectId) ? ids : [...ids, a.currentProjectId]));
    setShowProjectLockModal(false);
    setLockPasswordDraft('');
    a.showToast('项目密码已设置');
  }, [lockPasswordDraft]);

  const removeCurrentProjectPassword = useCallback(() => {
    const a = argsRef.current;
    if (!a.hasLock(a.currentProjectId)) return;
    a.removeProjectLock(a.currentProjectId);
    setUnlockedProjectIds((ids) => ids.filter((id) => id !== a.currentProjectId));
    setShowProjectLockModal(false);
    a.showToast('项目密码已移除');
  }, []);

  const unlockProject = useCallback(async () => {
    const a = argsRef.current;
    const state = projectUnlockState;
    if (!state) return;
    if (!(await a.verifyProjectLock(state.projectId, unlockPasswordDraft))) {
      a.showToast('密码不正确');
      return;
    }
    setUnlockedProjectIds((ids) => (ids.includes(state.projectId) ? ids : [...ids, state.projectId]));
    setUnlockPasswordDraft('');
    if (state.mode === 'switch') {
      await a.switchToProjectAndResetViewport(state.projectId);
    } else {
      setShowProjectUnlockModal(false);
      setProjectUnlockState(null);
    }
  }, [projectUnlockState, unlockPasswordDraft]);

  return {
    lockPasswordDraft,
    setLockPasswordDraft,
    unlockPasswordDraft,
    setUnlockPasswordDraft,
    showProjectLockModal,
    setShowProjectLockModal,
    showProjectUnlockModal,
    setShowProjectUnlockModal,
    projectUnlockState,
    setProjectUnlockState,
    unlockedProjectIds,
    currentProjectLockEnabled,
    currentProjectConcealed,
    openProjectLockModal,
    requestSwitchLockedProject,
    closeProjectLockModal,
    cancelProjectUnlock,
    removeCurrentProjectPassword,
    saveCurrentProjectPassword,
    unlockProject,
  };
}

const untitledNames = new Set(['untitled', '未命名项目', 'Untitled Project']);

function Panel({ isLight, children }: { isLight: boolean; children: ReactNode }) {
  const theme = isLight ? 'bg-white text-neutral-900 border-black/10' : 'bg-neutral-900 text-neutral-100 border-white/10';
  return (
    <div role="dialog" aria-modal="true" className={`w-[420px] max-w-[88vw] rounded-2xl border p-5 shadow-2xl ${theme}`} onClick={(e) => e.stopPropagation()}>
      {children}
    </div>
  );
}

const inputClass = (light: boolean) =>
  `mb-4 w-full rounded-lg border px-3 py-2 text-sm outline-none ${light ? 'border-black/15 bg-white' : 'border-white/15 bg-neutral-800'}`;
const buttonClass = (light: boolean) => `rounded-lg px-3 py-1.5 text-sm ${light ? 'bg-black/5 hover:bg-black/10' : 'bg-white/10 hover:bg-white/15'}`;

export interface ProjectLockDialogProps {
  isLight: boolean;
  passwordDraft: string;
  setPasswordDraft: (value: string) => void;
  isLocked: boolean;
  onClose: () => void;
  onRemovePassword: () => void;
  onSavePassword: () => void;
}

export function ProjectLockDialog(p: ProjectLockDialogProps) {
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/45" onClick={p.onClose} data-testid="project-lock-dialog">
      <Panel isLight={p.isLight}>
        <h2 className="mb-2 text-base font-semibold">当前项目加锁</h2>
        <p className="mb-3 text-sm opacity-70">为当前项目设置一个本地密码，重新进入该项目时需要解锁。</p>
        <input
          type="password"
          autoFocus
          className={inputClass(p.isLight)}
          value={p.passwordDraft}
          placeholder={p.isLocked ? '输入新密码以覆盖' : '输入项目密码'}
          onChange={(e) => p.setPasswordDraft(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && p.onSavePassword()}
        />
        <div className="flex items-center gap-2">
          <button
            type="button"
            className={`${buttonClass(p.isLight)} ${p.isLocked ? '' : 'pointer-events-none opacity-40'}`}
            aria-disabled={!p.isLocked}
            onClick={() => p.isLocked && p.onRemovePassword()}
          >
            移除密码
          </button>
          <div className="flex-1" />
          <button type="button" className={buttonClass(p.isLight)} onClick={p.onClose}>取消</button>
          <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white hover:bg-blue-500" onClick={p.onSavePassword}>保存</button>
        </div>
      </Panel>
    </div>
  );
}

export interface ProjectUnlockDialogProps {
  isLight: boolean;
  projectName: string;
  passwordDraft: string;
  setPasswordDraft: (value: string) => void;
  mode: 'initial' | 'switch';
  onCancel: () => void;
  onUnlock: () => void;
  /** Shown for the names of projects without a name. */
  untitledLabel?: string;
}

const guardedEvents = ['keydown', 'keyup', 'keypress', 'paste', 'copy', 'cut', 'drop', 'dragover', 'dragenter', 'wheel'] as const;

export function ProjectUnlockDialog(p: ProjectUnlockDialogProps) {
  const root = useRef<HTMLDivElement>(null);
  // While the dialog is up, nothing reaches the project behind it.
  useEffect(() => {
    const stop = (event: Event) => {
      if (root.current && event.target instanceof Node && root.current.contains(event.target)) return;
      event.stopPropagation();
      if (event.type === 'drop' || event.type === 'dragover' || event.type === 'wheel') event.preventDefault();
    };
    for (const type of guardedEvents) window.addEventListener(type, stop, { capture: true, passive: false });
    return () => {
      for (const type of guardedEvents) window.removeEventListener(type, stop, { capture: true });
    };
  }, []);
  const name = untitledNames.has(p.projectName) ? p.untitledLabel ?? '未命名项目' : p.projectName;
  const backdrop = p.mode === 'initial' ? (p.isLight ? 'bg-neutral-200' : 'bg-neutral-950') : 'bg-black/70';
  return (
    <div ref={root} className={`fixed inset-0 z-[9500] flex items-center justify-center ${backdrop}`} data-testid="project-unlock-dialog">
      <Panel isLight={p.isLight}>
        <h2 className="mb-2 text-base font-semibold">解锁项目</h2>
        <p className="mb-3 text-sm opacity-70">{`项目“${name}”已加锁，请输入密码继续。`}</p>
        <input
          type="password"
          autoFocus
          className={inputClass(p.isLight)}
          value={p.passwordDraft}
          placeholder="输入项目密码"
          onChange={(e) => p.setPasswordDraft(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && p.onUnlock()}
        />
        <div className="flex justify-end gap-2">
          {p.mode === 'switch' && (
            <button type="button" className={buttonClass(p.isLight)} onClick={p.onCancel}>取消</button>
          )}
          <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white hover:bg-blue-500" onClick={p.onUnlock}>解锁</button>
        </div>
      </Panel>
    </div>
  );
}
