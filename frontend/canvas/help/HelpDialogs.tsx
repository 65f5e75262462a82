// The help dialog (save guide and shortcut card) and the change log, loaded on first use.
import { useState, type ReactNode } from 'react';
import {
  Cloud,
  Download,
  FolderOpen,
  HardDrive,
  RefreshCw,
  ShieldCheck,
  Upload,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { helpDialogWidth, type HelpDialog } from './helpWidth';
import { actionLabel } from '../../core/actions';
import { canvasActions } from '../shortcuts/shortcutTable';

type Theme = 'dark' | 'light';

interface FrameProps {
  isLight: boolean;
  width: number;
  header: ReactNode;
  bodyKey: string;
  onClose: () => void;
  children: ReactNode;
  testId: string;
}

function DialogFrame({ isLight, width, header, bodyKey, onClose, children, testId }: FrameProps) {
  return (
    <div
      className="animate-in fade-in fixed inset-0 z-[10020] flex items-center justify-center bg-black/40 backdrop-blur-[2px] duration-200"
      onClick={onClose}
      data-testid={`${testId}-backdrop`}
    >
      <div
        data-testid={testId}
        className={`flex flex-col overflow-hidden rounded-2xl border ${
          isLight ? 'border-black/8 bg-white shadow-[0_20px_60px_rgba(0,0,0,0.1)]' : 'border-white/8 bg-[#1c1c1e] shadow-2xl'
        }`}
        style={{ width, height: 'min(620px, 84vh)', maxHeight: '84vh' }}
        onClick={(e) => e.stopPropagation()}
      >
        <div
          className="flex shrink-0 items-center justify-between px-5 py-4 select-none"
          style={{ borderBottom: `1px solid ${isLight ? 'rgba(0,0,0,0.06)' : 'rgba(255,255,255,0.06)'}` }}
        >
          {header}
          <button
            type="button"
            aria-label="close"
            data-testid={`${testId}-close`}
            className="flex h-6 w-6 items-center justify-center rounded-lg"
            style={{ color: isLight ? '#999' : '#666' }}
            onClick={onClose}
          >
            <X size={14} />
          </button>
        </div>
        <div className="settings-scroll-area flex-1 overflow-y-auto p-5">
          <div key={bodyKey} className="animate-in fade-in slide-in-from-bottom-[6px] duration-200">
            {children}
          </div>
        </div>
      </div>
    </div>
  );
}

interface Step {
  icon: LucideIcon;
  title: string;
  detail: string;
}

interface GuideTexts {
  icon: LucideIcon;
  title: string;
  subtitle: string;
  steps: [Step, Step, Step];
  note: string;
}

// Fixed Chinese in both interface languages.
export const saveGuideTexts: Record<'desktop' | 'browser', GuideTexts> = {
  desktop: {
    icon: HardDrive,
    title: '把整个创作现场装进行李箱',
    subtitle: '完整工程文件夹适合大型视频和长期项目；复制整个文件夹即可随身携带。',
    steps: [
      { icon: FolderOpen, title: '选择保存位置', detail: '内置硬盘、外置 HDD / SSD、U 盘或已挂载 NAS 都可以。' },
      { icon: HardDrive, title: '保存完整工程文件夹', detail: '生成 .mivoproject 文件夹，画布与原始媒体一起保存。' },
      { icon: ShieldCheck, title: '换电脑校验后打开', detail: '素材大小和 SHA-256 会先校验，损坏文件不会假装成功。' },
    ],
    note: '小提醒：移动硬盘或网络磁盘断开前，先等“工程文件夹已保存”提示出现，再安全弹出设备。',
  },
  browser: {
    icon: Cloud,
    title: '给浏览器里的画布系上安全带',
    subtitle: '自动保存负责日常恢复，.mivo 负责跨电脑搬家。两者配合才是一份完整备份。',
    steps: [
      { icon: RefreshCw, title: '浏览器自动保存', detail: '日常编辑自动写入当前浏览器，不需要反复点保存。' },
      { icon: Download, title: '下载完整 .mivo', detail: '媒体以原始二进制写入，不再转换成膨胀的 Base64 大文本。' },
      { icon: Upload, title: '另一台电脑打开', detail: '选择 .mivo 后会建立新项目，并把图片、视频和音频恢复到浏览器。' },
    ],
    note: '小提醒：跨设备云同步尚未开放。清理浏览器数据、换浏览器或重装系统前，必须先下载 .mivo。',
  },
};

export function SaveGuide({ isLight, isDesktop }: { isLight: boolean; isDesktop: boolean }) {
  const g = saveGuideTexts[isDesktop ? 'desktop' : 'browser'];
  const Hero = g.icon;
  return (
    <div className="flex flex-col gap-4" data-testid="save-guide">
      <div
        className={`flex flex-col-reverse gap-4 rounded-3xl border bg-gradient-to-br p-5 sm:flex-row sm:items-center sm:justify-between ${
          isLight ? 'border-sky-200 from-sky-50 via-white to-emerald-50' : 'border-sky-400/20 from-sky-400/10 via-white/[0.035] to-emerald-400/10'
        }`}
      >
        <div className="flex flex-col gap-1">
          <div className="text-[18px] font-semibold" style={{ color: isLight ? '#222' : '#fff' }}>
            {g.title}
          </div>
          <div className="text-[12px] leading-relaxed" style={{ color: isLight ? '#666' : '#aaa' }}>
            {g.subtitle}
          </div>
        </div>
        <div
          className={`flex h-16 w-16 shrink-0 items-center justify-center rounded-2xl ${
            isLight ? 'bg-white text-sky-600 shadow-sm' : 'bg-white/8 text-sky-300'
          }`}
        >
          <Hero size={30} />
        </div>
      </div>
      <div className="flex flex-col gap-3 sm:flex-row">
        {g.steps.map((step, i) => {
          const Icon = step.icon;
          return (
            <div
              key={step.title}
              className={`flex-1 rounded-2xl border p-4 ${isLight ? 'border-black/8 bg-black/[0.025]' : 'border-white/8 bg-white/[0.035]'}`}
            >
              <div
                className={`flex h-9 w-9 items-center justify-center rounded-[14px] ${
                  isLight ? 'bg-sky-100 text-sky-700' : 'bg-sky-400/12 text-sky-300'
                }`}
              >
                <Icon size={18} />
              </div>
              <div className="mt-3 text-[12px] font-semibold" style={{ color: isLight ? '#333' : '#eee' }}>
                {`${i + 1}. ${step.title}`}
              </div>
              <div className="mt-1.5 text-[11px]" style={{ color: isLight ? '#666' : '#aaa' }}>
                {step.detail}
              </div>
            </div>
          );
        })}
      </div>
      <div
        className={`rounded-2xl border px-4 py-3 text-[11px] ${
          isLight ? 'border-amber-200 bg-amber-50 text-amber-900' : 'border-amber-300/15 bg-amber-300/8 text-amber-100/75'
        }`}
      >
        {g.note}
      </div>
    </div>
  );
}

export function ShortcutKey({ children, className = '', isLight }: { children: ReactNode; className?: string; isLight: boolean }) {
  return (
    <kbd
      className={`pointer-events-none inline-flex h-7 min-w-7 cursor-default items-center justify-center rounded-lg border px-2 text-[12px] font-medium select-none ${
        isLight ? 'border-black/12 bg-black/[0.025] text-[#444]' : 'border-white/12 bg-white/[0.035] text-[#bbb]'
      } ${className}`}
    >
      {children}
    </kbd>
  );
}

export function ShortcutGesture({ children, isLight }: { children: ReactNode; isLight: boolean }) {
  return (
    <span
      className="pointer-events-none cursor-default text-[12px] whitespace-nowrap select-none"
      style={{ color: isLight ? '#666' : '#999' }}
    >
      {children}
    </span>
  );
}

type KeyPart = { cap: string } | { hint: string };

export function ShortcutRow({ label, keys, isLight }: { label: string; keys: ReactNode; isLight: boolean }) {
  return (
    <div className="flex items-center justify-between" data-testid="shortcut-row">
      <span className="text-[14px] font-medium" style={{ color: isLight ? '#444' : '#ccc' }}>
        {label}
      </span>
      <span className="flex items-center gap-2">{keys}</span>
    </div>
  );
}

/** A row names the canvas action whose label it shows, or a text key of its own. */
type RowSpec = { action: string; keys: KeyPart[] } | { label: string; keys: KeyPart[] };

const cap = (c: string): KeyPart => ({ cap: c });
const hint = (h: string): KeyPart => ({ hint: h });

export const shortcutColumns: readonly { section: string; rows: RowSpec[] }[][] = [
  [
    {
      section: 'basics',
      rows: [
        { action: 'delete', keys: [cap('⌫')] },
        { action: 'undo', keys: [cap('⌘'), cap('Z')] },
        { action: 'redo', keys: [cap('⇧'), cap('⌘'), cap('Z')] },
        { action: 'copy', keys: [cap('⌘'), cap('C')] },
        { action: 'paste', keys: [cap('⌘'), cap('V')] },
        { label: 'multiSelect', keys: [cap('⇧'), hint('＋ 单击节点')] },
        { action: 'group', keys: [cap('⌘'), cap('G')] },
      ],
    },
    {
      section: 'moveCanvas',
      rows: [
        { label: 'keyboard', keys: [cap('Space'), hint('＋ 拖动画布')] },
        { label: 'trackpad', keys: [hint('双指滑动')] },
      ],
    },
  ],
  [
    {
      section: 'zoom',
      rows: [
        { action: 'zoom-in', keys: [cap('⌘'), cap('+')] },
        { action: 'zoom-out', keys: [cap('⌘'), cap('-')] },
        { action: 'zoom-reset', keys: [cap('⌘'), cap('0')] },
        { label: 'keyboard', keys: [cap('⌘'), hint('＋ 滚轮')] },
        { label: 'trackpad', keys: [hint('双指捏合')] },
      ],
    },
    {
      section: 'others',
      rows: [
        { action: 'agent-panel', keys: [cap('⌘'), cap('J')] },
        { action: 'focus-edit', keys: [cap('⌘'), cap('I')] },
        { action: 'note', keys: [cap('N')] },
        { action: 'rating', keys: [cap('1–5'), cap('0')] },
      ],
    },
  ],
];

function ShortcutCard({ isLight }: { isLight: boolean }) {
  const { t } = useI18n();
  const renderKey = (k: KeyPart, i: number) =>
    'cap' in k ? (
      <ShortcutKey key={i} isLight={isLight}>
        {k.cap}
      </ShortcutKey>
    ) : (
      <ShortcutGesture key={i} isLight={isLight}>
        {k.hint}
      </ShortcutGesture>
    );
  return (
    <div data-testid="shortcut-card">
      <div
        className={`mb-5 rounded-[14px] border px-3 py-2 text-[11px] ${
          isLight ? 'border-black/8 bg-black/[0.02] text-[#777]' : 'border-white/8 bg-white/[0.025] text-[#888]'
        }`}
      >
        以下是键盘与手势提示，用于说明真实按键，不是可点击控件。
      </div>
      <div className="grid grid-cols-2 gap-8">
        {shortcutColumns.map((column, c) => (
          <div key={c} className="flex flex-col gap-7">
            {column.map((section) => (
              <div key={section.section}>
                <div className="mb-1 text-[15px] font-semibold" style={{ color: isLight ? '#666' : '#aaa' }}>
                  {t(section.section)}
                </div>
                <div className="flex flex-col gap-3">
                  {section.rows.map((row) => (
                    <ShortcutRow
                      key={'action' in row ? row.action : row.label}
                      isLight={isLight}
                      label={'action' in row ? actionLabel(canvasActions.get(row.action), t) : String(t(row.label))}
                      keys={row.keys.map(renderKey)}
                    />
                  ))}
                </div>
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export interface ShortcutModalProps {
  isOpen: boolean;
  onClose: () => void;
  canvasTheme: Theme;
  modalWidth: number;
  isDesktop?: boolean;
}

export function ShortcutModal({ isOpen, onClose, canvasTheme, modalWidth, isDesktop = false }: ShortcutModalProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<'save' | 'shortcuts'>('save');
  if (!isOpen) return null;
  const isLight = canvasTheme === 'light';
  const tabButton = (id: 'save' | 'shortcuts', label: string) => (
    <button
      type="button"
      data-testid={`help-tab-${id}`}
      className={`rounded-[10px] px-3 py-1.5 text-[12px] font-medium ${
        tab === id ? (isLight ? 'bg-white text-[#222] shadow-sm' : 'bg-white/10 text-white') : isLight ? 'text-[#777]' : 'text-[#888]'
      }`}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );
  return (
    <DialogFrame
      testId="shortcut-modal"
      isLight={isLight}
      width={helpDialogWidth(modalWidth, 'shortcuts')}
      bodyKey={tab}
      onClose={onClose}
      header={
        <div className={`flex rounded-[14px] p-1 ${isLight ? 'bg-black/[0.04]' : 'bg-white/[0.05]'}`}>
          {tabButton('save', '保存工程')}
          {tabButton('shortcuts', t('shortcuts'))}
        </div>
      }
    >
      {tab === 'save' ? <SaveGuide isLight={isLight} isDesktop={isDesktop} /> : <ShortcutCard isLight={isLight} />}
    </DialogFrame>
  );
}

export interface ChangelogModalProps {
  isOpen: boolean;
  onClose: () => void;
  canvasTheme: Theme;
  modalWidth: number;
  appVersion: string;
}

export function ChangelogModal({ isOpen, onClose, canvasTheme, modalWidth, appVersion }: ChangelogModalProps) {
  const { t } = useI18n();
  if (!isOpen) return null;
  const isLight = canvasTheme === 'light';
  const list = (key: 'v27Items' | 'v26Items') => {
    const items = t(key);
    return Array.isArray(items) ? items : [];
  };
  const section = (title: string, items: readonly string[], titleColor: string, itemColor: string) => (
    <div>
      <div className="mb-4 text-[18px] font-medium" style={{ color: titleColor }}>
        {title}
      </div>
      {items.map((item) => (
        <div key={item} className="text-[13px] leading-[2]" style={{ color: itemColor }}>
          {`✅ ${item}`}
        </div>
      ))}
    </div>
  );
  return (
    <DialogFrame
      testId="changelog-modal"
      isLight={isLight}
      width={helpDialogWidth(modalWidth, 'changelog')}
      bodyKey="changelog"
      onClose={onClose}
      header={
        <span className="text-[13px] font-semibold" style={{ color: isLight ? '#333' : '#eee' }}>
          {t('changelog')}
        </span>
      }
    >
      <div className="flex flex-col gap-8">
        {section(String(t('v27Title')).replace('{version}', appVersion), list('v27Items'), isLight ? '#666' : '#ccc', isLight ? '#666' : '#999')}
        <div className={`h-px ${isLight ? 'bg-[#e5e5e5]' : 'bg-white/10'}`} />
        {section(String(t('v26Title')), list('v26Items'), isLight ? '#999' : '#777', isLight ? '#888' : '#555')}
      </div>
    </DialogFrame>
  );
}

export type { HelpDialog };
