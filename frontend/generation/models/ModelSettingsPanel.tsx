// The body of the settings drawer: per category, which models the project shows,
// their order, official channel, own relay (desktop only) and connection tests.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Cable, ChevronDown, ChevronUp, Film, Image as ImageIcon, Loader2, MessageSquare, Music } from 'lucide-react';
import { useI18n } from '../../shell/i18n/I18nProvider';
import type { ModelSettingsPanelProps } from '../../shell/settings/SettingsDrawer';
import { loadModelApiKey, saveModelApiKey } from '../../store/modelApiKeys';
import type { ModelCategory, ModelConfig, ProjectModelSelection } from './modelCatalog';
import {
  allVisible, createKeyCacheTimers, modelCategoryTabs, moveModelInPanel, panelRows, relaySubmitAddress, setCategoryVisibility,
  testModelConnections, toggleModelVisibility, untested, updateModelFields, categoryFlashMs, type Updater,
} from './modelSettings';
import { OfficialChannelPicker } from './OfficialChannelPicker';
import { panelTypography } from './panelTypography';
import { isDesktopApp, relayProtocolInfo, relayProtocols } from './relaySettings';

const tabIcons: Record<ModelCategory, ReactNode> = {
  llm: <MessageSquare size={15} />,
  image: <ImageIcon size={15} />,
  video: <Film size={15} />,
  music: <Music size={15} />,
};

const statusColours: Record<string, string> = { success: '#22c55e', error: '#ef4444', testing: '#eab308' };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : '');

/** Enter and Space act like a click on the custom buttons. */
const activateOnKey = (act: () => void) => (event: KeyboardEvent) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    event.stopPropagation();
    act();
  }
};

export function ModelSettingsPanel(props: ModelSettingsPanelProps) {
  const models = props.models as ModelConfig[];
  const setModels = props.setModels as Updater<readonly ModelConfig[]>;
  const selection = props.projectModelPreferences as ProjectModelSelection | null;
  const setSelection = props.setProjectModelPreferences as Updater<ProjectModelSelection | null>;
  const { isLight, showToast } = props;
  const { t } = useI18n();
  const [tab, setTab] = useState<ModelCategory>('llm');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [flash, setFlash] = useState(false);
  const [keychainBusy, setKeychainBusy] = useState<string | null>(null);
  const keyTimers = useMemo(() => createKeyCacheTimers(), []);
  const desktop = isDesktopApp();
  const flashTimer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => () => {
    keyTimers.cancelAll();
    clearTimeout(flashTimer.current);
  }, [keyTimers]);

  const rows = panelRows(models, selection, tab);
  const everyVisible = allVisible(rows);
  const muted = isLight ? 'text-[#888]' : 'text-[#777]';
  const strong = isLight ? 'text-[#111]' : 'text-white';
  const field = `w-full rounded-md border px-2 py-1.5 outline-none ${isLight ? 'border-[#ddd] bg-white text-[#222]' : 'border-[#333] bg-[#1c1c1c] text-[#eee]'}`;

  const runTest = (id?: string) => void testModelConnections(models, setModels, { id, category: tab }, props.globalApiEndpoint, props.globalApiKey);

  const toggleAll = () => {
    if (!setCategoryVisibility(tab, !everyVisible, models, selection, setSelection, showToast)) return;
    setFlash(true);
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(false), categoryFlashMs);
  };

  const saveKey = async (model: ModelConfig) => {
    setKeychainBusy(model.id);
    try {
      await saveModelApiKey(model.id, model.apiKey);
      showToast?.('已保存到系统钥匙串');
    } catch (error) {
      showToast?.(error instanceof Error ? `钥匙串保存失败：${error.message}` : '钥匙串保存失败');
    } finally {
      setKeychainBusy(null);
    }
  };

  const loadKey = async (model: ModelConfig) => {
    setKeychainBusy(model.id);
    try {
      const key = await loadModelApiKey(model.id);
      if (!key) showToast?.('钥匙串中没有该模型的密钥');
      else {
        updateModelFields(setModels, model.id, { apiKey: key, ...untested });
        showToast?.('已从系统钥匙串读取');
      }
    } catch (error) {
      showToast?.(error instanceof Error ? `钥匙串读取失败：${messageOf(error)}` : '钥匙串读取失败');
    } finally {
      setKeychainBusy(null);
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="model-settings-panel" style={{ fontSize: panelTypography.settings.rowLabel }}>
      <div className="flex items-center gap-1">
        {modelCategoryTabs.map((c) => (
          <button
            key={c.key}
            type="button"
            aria-label={t(c.textKey)}
            title={t(c.textKey)}
            aria-pressed={c.key === tab}
            className={`rounded-md p-1.5 ${c.key === tab ? strong : muted}`}
            onClick={() => setTab(c.key)}
          >
            {tabIcons[c.key]}
          </button>
        ))}
        <span className="flex-1" />
        <button
          type="button"
          title={everyVisible ? '全部关闭' : '全部开启'}
          aria-label={everyVisible ? '全部关闭' : '全部开启'}
          data-flash={flash ? 'on' : undefined}
          className={`h-4 w-4 rounded-full border-2 transition ${everyVisible ? 'border-[#22c55e]' : 'border-[#9ca3af]'} ${flash ? 'scale-125' : ''}`}
          onClick={toggleAll}
        />
        <button type="button" aria-label="测试当前分类连接" title="测试当前分类连接" className="p-1.5 text-[#22c55e]" onClick={() => runTest()}>
          <Cable size={15} />
        </button>
      </div>

      {rows.map(({ model, visible }, index) => {
        const open = expanded === model.id;
        const canUp = index > 0 && rows[index - 1].visible === visible;
        const canDown = index < rows.length - 1 && rows[index + 1].visible === visible;
        const toggleOpen = () => setExpanded(open ? null : model.id);
        const dotColour = statusColours[model.connectionStatus] ?? (isLight ? '#9ca3af' : '#52525b');
        const dotTitle = model.connectionMessage || (model.category === 'llm' ? '尚未验证文字请求' : '尚未真实生成验证');
        const isVideo = model.category === 'video';
        const protocol = relayProtocolInfo(model.customRelayProtocol ?? 'openai-v1');
        const submitAddress = isVideo ? relaySubmitAddress(model) : '';
        const relayEdit = (fields: Partial<ModelConfig>) => updateModelFields(setModels, model.id, { ...fields, ...untested });
        const testing = model.connectionStatus === 'testing';
        return (
          <div key={model.id} data-testid={`model-row-${model.id}`} data-visible={visible ? 'true' : 'false'} data-status={model.connectionStatus || 'idle'} className={`rounded-lg border ${isLight ? 'border-[#e5e5e5]' : 'border-[#2a2a2a]'}`}>
            <div className="flex cursor-pointer items-center gap-2 px-3 py-2" onClick={toggleOpen}>
              <span
                role="button"
                tabIndex={0}
                title={visible ? '点击从节点中隐藏' : '点击在节点中显示'}
                aria-label={visible ? '点击从节点中隐藏' : '点击在节点中显示'}
                aria-pressed={visible}
                className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-full ${visible ? 'border-2 border-[#22c55e]' : ''}`}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleModelVisibility(model, models, setSelection, showToast);
                }}
                onKeyDown={activateOnKey(() => toggleModelVisibility(model, models, setSelection, showToast))}
              >
                <span data-testid="status-dot" title={dotTitle} className="h-2 w-2 rounded-full" style={{ background: dotColour }} />
              </span>
              <span title={model.name} style={{ fontSize: panelTypography.settings.modelTitle }} className={`min-w-0 flex-1 ${open ? 'break-words' : 'truncate'}`}>{model.name}</span>
              <button
                type="button"
                disabled={!canUp}
                title={canUp ? '上移' : '已经是第一个'}
                aria-label={`上移 ${model.name}`}
                className="p-0.5 disabled:opacity-30"
                onClick={(e) => {
                  e.stopPropagation();
                  moveModelInPanel(setModels, selection, tab, model.id, -1);
                }}
              >
                <ChevronUp size={14} />
              </button>
              <button
                type="button"
                disabled={!canDown}
                title={canDown ? '下移' : '已经是最后一个'}
                aria-label={`下移 ${model.name}`}
                className="p-0.5 disabled:opacity-30"
                onClick={(e) => {
                  e.stopPropagation();
                  moveModelInPanel(setModels, selection, tab, model.id, 1);
                }}
              >
                <ChevronDown size={14} />
              </button>
              <span
                role="button"
                tabIndex={0}
                aria-label={`${open ? '收起' : '展开'} ${model.name}`}
                aria-expanded={open}
                className={`transition-transform ${open ? 'rotate-180' : ''}`}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleOpen();
                }}
                onKeyDown={activateOnKey(toggleOpen)}
              >
                <ChevronDown size={14} />
              </span>
            </div>

            {open ? (
              <div className="flex flex-col gap-3 px-3 pb-3" data-testid="model-card">
                <label className="flex flex-col gap-1">
                  <span className={muted}>官方模型 ID（只读）</span>
                  <input readOnly className={field} style={{ fontSize: panelTypography.settings.inputText }} value={model.modelId ?? model.id} />
                  <span className={muted}>官方线路始终使用此名称；开启自有中转后可单独填写线路实际模型 ID。</span>
                </label>
                <OfficialChannelPicker model={model} isLight={isLight} />
                {desktop ? (
                  <div className={`flex flex-col gap-2 rounded-md border p-2 ${isLight ? 'border-[#eee]' : 'border-[#262626]'}`} data-testid="relay-box">
                    <div className="flex items-center justify-between">
                      <div className="flex flex-col">
                        <span className={strong}>自有中转</span>
                        <span className={muted}>仅用于当前模型，不扣星辰点</span>
                      </div>
                      <button
                        type="button"
                        role="switch"
                        aria-label="自有中转"
                        aria-checked={model.customRelayEnabled === true}
                        className={`h-5 w-9 rounded-full ${model.customRelayEnabled ? 'bg-[#22c55e]' : isLight ? 'bg-[#ddd]' : 'bg-[#333]'}`}
                        onClick={() => relayEdit({ customRelayEnabled: !(model.customRelayEnabled === true) })}
                      />
                    </div>
                    {model.customRelayEnabled ? (
                      <>
                        <label className="flex flex-col gap-1">
                          <span className={muted}>{t('baseUrl')}</span>
                          <input className={field} style={{ fontSize: panelTypography.settings.inputText }} value={model.apiEndpoint ?? ''} placeholder="https://relay.example.com" onChange={(e) => relayEdit({ apiEndpoint: e.target.value })} />
                          <span className={muted}>可填写主机地址、协议根路径或完整提交地址；客户端会自动去重协议路径。</span>
                        </label>
                        {isVideo ? (
                          <label className="flex flex-col gap-1">
                            <span className={muted}>视频接口协议</span>
                            <select className={field} style={{ fontSize: panelTypography.settings.inputText }} value={protocol.id} onChange={(e) => relayEdit({ customRelayProtocol: e.target.value })}>
                              {relayProtocols.map((p) => (
                                <option key={p.id} value={p.id}>{p.label}</option>
                              ))}
                            </select>
                            <span className={muted}>{protocol.endpointHint}</span>
                            {submitAddress ? (
                              <span title="客户端实际提交地址" className={`break-all ${muted}`} data-testid="relay-submit-address">实际提交：{submitAddress}</span>
                            ) : null}
                          </label>
                        ) : null}
                        <label className="flex flex-col gap-1">
                          <span className={muted}>中转模型 ID</span>
                          <input
                            className={field} style={{ fontSize: panelTypography.settings.inputText }}
                            value={model.customRelayModelId ?? ''}
                            placeholder={isVideo ? protocol.modelPlaceholder : `例如 ${model.modelId ?? model.id}`}
                            onChange={(e) => relayEdit({ customRelayModelId: e.target.value })}
                          />
                          <span className={muted}>只影响当前模型的自有线路。关闭后恢复官方 ID，再次开启会保留这里的内容。</span>
                        </label>
                        <label className="flex flex-col gap-1">
                          <span className={muted}>{t('apiKeyLabel')}</span>
                          <input
                            type="password"
                            autoComplete="off"
                            className={field} style={{ fontSize: panelTypography.settings.inputText }}
                            value={model.apiKey ?? ''}
                            placeholder="sk-... / 未配置"
                            onChange={(e) => {
                              relayEdit({ apiKey: e.target.value });
                              keyTimers.scheduleModelKeyCache(model.id, e.target.value);
                            }}
                            onBlur={(e) => keyTimers.flushModelKeyCache(model.id, e.target.value)}
                          />
                        </label>
                        <div className="flex gap-2">
                          <button
                            type="button"
                            className={`rounded-md border px-2 py-1 disabled:opacity-40 ${isLight ? 'border-[#ddd]' : 'border-[#333]'}`}
                            disabled={keychainBusy === model.id || !(model.apiKey ?? '').trim()}
                            onClick={() => void saveKey(model)}
                          >
                            存入钥匙串
                          </button>
                          <button
                            type="button"
                            className={`rounded-md border px-2 py-1 disabled:opacity-40 ${isLight ? 'border-[#ddd]' : 'border-[#333]'}`}
                            disabled={keychainBusy === model.id}
                            onClick={() => void loadKey(model)}
                          >
                            从钥匙串读取
                          </button>
                        </div>
                        <span className={muted}>默认仅在本次启动期间使用，不会弹出系统密码框。只有点击上方钥匙串按钮时才会请求系统授权。</span>
                        <span className={muted}>自有中转失败时不会切换官方通道，也不会产生星辰点账单。</span>
                      </>
                    ) : null}
                  </div>
                ) : null}
                <div className="flex items-center gap-2">
                  <div className="flex min-w-0 flex-1 flex-col">
                    <span className={muted} style={{ fontSize: panelTypography.settings.modelMeta }}>{model.provider}</span>
                    {model.connectionMessage ? (
                      <span className="truncate" title={model.connectionMessage} data-testid="connection-message">{model.connectionMessage}</span>
                    ) : null}
                  </div>
                  <button
                    type="button"
                    disabled={testing}
                    className={`flex items-center gap-1 rounded-md border px-2 py-1 disabled:opacity-60 ${isLight ? 'border-[#ddd]' : 'border-[#333]'}`}
                    onClick={() => runTest(model.id)}
                  >
                    {testing ? <Loader2 size={13} className="animate-spin" /> : <Cable size={13} />}
                    {testing ? t('testing') : model.category === 'llm' ? '验证文字请求' : '检查接入'}
                  </button>
                </div>
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
