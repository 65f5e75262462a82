// The workbench sections "声音与音色" (voice in use, a pasted MiniMax voice id, a clone
// from an uploaded sample), "参考与用途" and "模型教程".
import { AlertCircle, Check, Info, Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import { musicWritingTips, type AudioCapability } from './audioPresets';
import { TipBox, type Palette } from './audioWorkbenchLook';
import {
  cloneButtonLabel,
  cloneVoiceIdDefault,
  defaultPreviewText,
  guideFaq,
  guideRows,
  guideSteps,
  hasClonePanels,
  referencePurposeOf,
  referencePurposes,
  sampleDurationError,
  sampleLine,
  unreadableSampleMessage,
  voiceInUse,
  type WorkbenchMode,
} from './audioWorkbenchRules';

export interface CloneVoiceRequest {
  file?: File;
  voiceId: string;
  previewText: string;
  noiseReduction: boolean;
  volumeNormalization: boolean;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The sample's duration in seconds, read from its metadata only. */
export function measureAudioDuration(file: File): Promise<number> {
  const url = URL.createObjectURL(file);
  return new Promise<number>((resolve, reject) => {
    const audio = document.createElement('audio');
    audio.preload = 'metadata';
    audio.onloadedmetadata = () => resolve(audio.duration);
    audio.onerror = () => reject(new Error(unreadableSampleMessage));
    audio.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

interface VoiceProps {
  node: CanvasNodeRecord;
  capabilities: AudioCapability;
  modelId: string;
  onUpdateNode: (patch: Partial<CanvasNodeRecord>) => void;
  onCloneVoice: (request: CloneVoiceRequest) => Promise<unknown>;
  voiceCloneBillingLabel: string;
  look: Palette;
}

export function VoiceSection(props: VoiceProps) {
  const { node, capabilities, look } = props;
  const voice = voiceInUse(node, capabilities);
  return (
    <section data-testid="audio-workbench-voice" className="flex flex-col gap-4">
      <div>
        <h2 className="text-base font-semibold">音色与克隆</h2>
        <p className={`mt-1 text-[13px] ${look.muted}`}>
          当前实际使用 voice_id：{voice ? <span className="font-mono">{voice}</span> : '未选择'}
        </p>
      </div>
      {hasClonePanels(capabilities, props.modelId) ? <ClonePanels {...props} /> : null}
    </section>
  );
}

function ClonePanels({ node, onUpdateNode, onCloneVoice, voiceCloneBillingLabel, look }: VoiceProps) {
  const chooser = useRef<HTMLInputElement | null>(null);
  const [sample, setSample] = useState<File | null>(null);
  const [duration, setDuration] = useState<number | null>(null);
  const [voiceId, setVoiceId] = useState(() => cloneVoiceIdDefault(node));
  const [previewText, setPreviewText] = useState(defaultPreviewText);
  const [noiseReduction, setNoiseReduction] = useState(true);
  const [volumeNormalization, setVolumeNormalization] = useState(true);
  const [busy, setBusy] = useState(false);
  const fileId = str(node.audioCloneFileId);
  const routeId = str(node.audioCloneRouteId);
  const error = str(node.audioCloneError);
  const previewUrl = str(node.audioClonePreviewUrl);

  const pick = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    try {
      const seconds = await measureAudioDuration(file);
      const refused = sampleDurationError(seconds);
      if (refused) throw new Error(refused);
      setSample(file);
      setDuration(seconds);
      onUpdateNode({ audioCloneSampleName: file.name, audioCloneError: undefined, audioCloneStatus: 'idle' });
    } catch (e) {
      setSample(null);
      setDuration(null);
      onUpdateNode({ audioCloneStatus: 'failed', audioCloneError: e instanceof Error ? e.message : unreadableSampleMessage });
    } finally {
      // The same file can be picked again.
      input.value = '';
    }
  };

  const clone = async () => {
    setBusy(true);
    onUpdateNode({ audioCloneError: undefined });
    try {
      await onCloneVoice({ file: sample ?? undefined, voiceId, previewText, noiseReduction, volumeNormalization });
    } catch {
      // The node writes the outcome into its clone fields, which this section shows.
    } finally {
      setBusy(false);
    }
  };

  const line = sampleLine(duration, fileId, routeId);
  return (
    <>
      <div className={`flex flex-col gap-2 rounded-2xl border p-4 ${look.card}`}>
        <div className="text-[14px] font-semibold">MiniMax 已克隆音色</div>
        <div className={`text-xs ${look.muted}`}>可粘贴 MiniMax 已创建的 voice_id 进行 TTS</div>
        <input
          aria-label="已克隆的 voice_id"
          placeholder="粘贴已克隆的 voice_id"
          value={str(node.audioCustomVoiceId)}
          className={`h-8 rounded-lg border px-2 font-mono text-xs ${look.field}`}
          onChange={(e) => onUpdateNode({ audioCustomVoiceId: e.target.value })}
        />
        <div className="flex items-start gap-1.5 text-xs text-amber-500">
          <Info size={13} className="mt-0.5 flex-none" />
          只有当前 TTS 线路能识别该 voice_id 时才会成功；失败不会自动换成系统音色。
        </div>
      </div>
      <div data-testid="audio-clone-panel" className={`flex flex-col gap-3 rounded-2xl border p-4 ${look.card}`}>
        <div className="flex items-center gap-2">
          <div className="flex-1 text-[14px] font-semibold">直接上传克隆</div>
          <span className={`rounded-full px-2.5 py-0.5 text-[11px] font-medium ${node.audioCloneStatus === 'ready' ? 'bg-emerald-500/15 text-emerald-500' : 'bg-sky-500/15 text-sky-500'}`}>
            {node.audioCloneStatus === 'ready' ? '已创建' : '可用'}
          </span>
        </div>
        <div className="grid grid-cols-3 gap-2 text-xs">
          {['1. 上传 10 秒–5 分钟音频', '2. 创建 voice_id', '3. 首次 TTS 激活音色'].map((step) => (
            <div key={step} className={`rounded-xl border px-2.5 py-2 ${look.border}`}>
              {step}
            </div>
          ))}
        </div>
        <input ref={chooser} data-testid="audio-clone-file" type="file" accept=".mp3,.m4a,.wav,audio/mpeg,audio/mp4,audio/wav" className="hidden" onChange={(e) => void pick(e.currentTarget)} />
        <button type="button" data-testid="audio-clone-sample" disabled={busy} className={`flex h-9 items-center justify-center gap-1.5 rounded-xl border text-[13px] ${look.border} ${look.hover} disabled:opacity-45`} onClick={() => chooser.current?.click()}>
          <Upload size={14} />
          <span className="truncate">{sample?.name || str(node.audioCloneSampleName) || '选择克隆样本'}</span>
        </button>
        {line ? (
          <div data-testid="audio-clone-sample-line" className={`text-xs ${look.muted}`}>
            {line}
          </div>
        ) : null}
        <div className="grid grid-cols-2 gap-2">
          <label className="flex flex-col gap-1 text-xs">
            <span className={look.muted}>voice_id</span>
            <input aria-label="voice_id" value={voiceId} className={`h-8 rounded-lg border px-2 font-mono text-xs ${look.field}`} onChange={(e) => setVoiceId(e.target.value)} />
          </label>
          <label className="flex flex-col gap-1 text-xs">
            <span className={look.muted}>试听文本</span>
            <input aria-label="试听文本" value={previewText} className={`h-8 rounded-lg border px-2 text-xs ${look.field}`} onChange={(e) => setPreviewText(e.target.value)} />
          </label>
        </div>
        <div className="flex flex-wrap items-center gap-4 text-xs">
          <label className="flex items-center gap-1.5">
            <input type="checkbox" checked={noiseReduction} onChange={(e) => setNoiseReduction(e.target.checked)} />
            降噪
          </label>
          <label className="flex items-center gap-1.5">
            <input type="checkbox" checked={volumeNormalization} onChange={(e) => setVolumeNormalization(e.target.checked)} />
            音量标准化
          </label>
          <span className={look.muted}>{voiceCloneBillingLabel}</span>
        </div>
        {error ? (
          <div data-testid="audio-clone-error" className="flex items-start gap-1.5 rounded-xl border border-red-500/30 bg-red-500/10 p-2.5 text-xs text-red-500">
            <AlertCircle size={13} className="mt-0.5 flex-none" />
            {error}
          </div>
        ) : null}
        {previewUrl ? <audio data-testid="audio-clone-preview" controls src={previewUrl} className="w-full" /> : null}
        <button
          type="button"
          data-testid="audio-clone-run"
          disabled={busy || (!sample && !fileId)}
          className={`flex h-9 items-center justify-center gap-1.5 rounded-xl text-[13px] font-medium ${look.primary} disabled:cursor-not-allowed disabled:opacity-45`}
          onClick={() => void clone()}
        >
          {cloneButtonLabel(busy, node.audioCloneStatus, fileId, !!sample)}
        </button>
        <TipBox look={look}>{musicWritingTips.clone}</TipBox>
      </div>
    </>
  );
}

export function ReferenceSection({ node, capabilities, onUpdateNode, look }: { node: CanvasNodeRecord; capabilities: AudioCapability; onUpdateNode: (patch: Partial<CanvasNodeRecord>) => void; look: Palette }) {
  const purpose = referencePurposeOf(node);
  return (
    <section data-testid="audio-workbench-reference" className="flex flex-col gap-4">
      <div>
        <h2 className="text-base font-semibold">参考音频与用途</h2>
        <p className={`mt-1 text-[13px] ${look.muted}`}>同一个音频节点既可保存素材，也可作为视频多参或声音设计参考。用途标签只描述意图，不会偷偷改变上游请求。</p>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {referencePurposes.map((p) => (
          <button key={p.id} type="button" data-purpose={p.id} aria-pressed={p.id === purpose} className={`rounded-xl border p-3 text-left ${p.id === purpose ? look.selected : `${look.card} ${look.hover}`}`} onClick={() => onUpdateNode({ audioReferencePurpose: p.id })}>
            <div className="text-[13px] font-semibold">{p.title}</div>
            <div className={`mt-0.5 text-[11px] ${look.muted}`}>{p.subtitle}</div>
          </button>
        ))}
      </div>
      <TipBox look={look}>{musicWritingTips.reference}</TipBox>
      <div className={`flex flex-col gap-2 rounded-2xl border p-4 text-xs ${look.card}`}>
        <div className="text-[13px] font-semibold">当前模型输入能力</div>
        <CapabilityRow label="文字提示词" value="支持" ok />
        <CapabilityRow label="上传音频作为本次生成参考" value={capabilities.supportsReferenceAudio ? '支持' : '当前线路未开放'} />
        <CapabilityRow label="作为下游视频的参考音频" value="由视频模型决定" ok />
      </div>
    </section>
  );
}

function CapabilityRow({ label, value, ok = false }: { label: string; value: string; ok?: boolean }) {
  return (
    <div className="flex items-center gap-2">
      <span className="flex-1">{label}</span>
      <span className={`flex items-center gap-1 ${ok ? 'text-emerald-500' : 'text-amber-500'}`}>
        {ok ? <Check size={13} /> : null}
        {value}
      </span>
    </div>
  );
}

export function GuideSection({ modelName, node, capabilities, mode, look }: { modelName: string; node: CanvasNodeRecord; capabilities: AudioCapability; mode: WorkbenchMode; look: Palette }) {
  const rows = guideRows(mode, capabilities, voiceInUse(node, capabilities));
  return (
    <section data-testid="audio-model-guide" className="flex flex-col gap-4">
      <div>
        <h2 className="text-base font-semibold">{modelName} 使用教程</h2>
        <p className={`mt-1 text-[13px] ${look.muted}`}>当前节点已按模型能力显示可用参数。下面的步骤、输入写法和限制会随所选音频模型切换。</p>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {guideSteps[mode].map(([step, text]) => (
          <div key={step} className={`rounded-xl border p-3 ${look.card}`}>
            <div className="text-[13px] font-semibold">{step}</div>
            <div className={`mt-1 text-xs leading-5 ${look.muted}`}>{text}</div>
          </div>
        ))}
      </div>
      <div className={`rounded-2xl border p-4 ${look.card}`}>
        <div className="mb-2 text-[13px] font-semibold">功能与参数说明</div>
        <table className="w-full text-xs">
          <tbody>
            {rows.map(([name, text]) => (
              <tr key={name} className={`border-t ${look.border}`}>
                <th scope="row" className="py-2 pr-3 text-left align-top font-medium" style={{ width: 120 }}>
                  {name}
                </th>
                <td className="py-2 leading-5">{text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className={`rounded-2xl border p-4 ${look.card}`}>
        <div className="mb-2 text-[13px] font-semibold">常见问题与当前边界</div>
        <ul className="list-disc space-y-1.5 pl-5 text-xs leading-5">
          {guideFaq(mode).map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </div>
    </section>
  );
}
