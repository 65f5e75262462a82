// State the workspace keeps for the hosted library views, the lists derived for them,
// and the template and role actions.
import { useCallback, useMemo, useRef, useState } from 'react';
import {
  allCategory,
  assetSaveRefusedText,
  captureTemplate,
  templateSaveRefusedText,
  useAssetLibrary,
  useTemplates,
  type CanvasTemplate,
  type LibraryAsset,
} from '../../store/library/assetLibrary';
import { assetCategoriesOf, filterAssets, visibleAssetsOf } from '../../agent/library/assetLists';
import { countHistoryByType, filterHistoryByType, groupHistoryByDay } from '../../agent/library/historyLists';
import { useAssetVideoThumbnails, type VideoSrcResolver } from '../../store/library/assetUpload';
import { isImageFile } from '../../store/library/fileKinds';
import { resolveMediaUrl } from '../../store/media/mediaRefs';
import type { TemplateSaveDraft } from '../../shell/SaveTemplateDialog';
import { MediaImportError } from '../../shell/mediaImportError';
import { randomBase36 } from '../../store/media/browserMediaStore';
import { assertSameProject } from '../graph/projectBound';
import { createRoleHistoryItem, filterRoles, roleCategoriesOf, type LibraryRole } from '../../agent/library/roleLibrary';
import { filterTemplates, recentTemplatesOf } from '../../agent/library/templateLists';
import type { TemplateBrowserSection } from '../../agent/library/TemplateBrowser';
import { roleSaveRefusedText, useRoleLibrary } from '../../agent/library/useRoleLibrary';
import {
  buildRoleItemInsertion,
  buildTemplateInsertion,
  templateCandidatesOf,
  type GraphInsertion,
  type Point,
} from './libraryLists';

type BrowserView = 'roles' | 'assets' | 'templates' | 'history' | null;

export interface HistoryItemLike {
  id: string;
  type: string;
  content?: string;
  nodeName?: string;
  timestamp: number;
}

/** What the library actions need of the workspace. */
export interface LibraryWorkspace {
  currentProjectId: string;
  nodes: readonly { id: string }[];
  edges: readonly object[];
  selectedIds: readonly string[];
  frameNodeIds: readonly string[];
  historyItems: readonly HistoryItemLike[];
  setHistoryItems: (update: (items: HistoryItemLike[]) => HistoryItemLike[]) => void;
  commitGraphInsertSafely: (label: string, build: () => GraphInsertion | Promise<GraphInsertion>, options: { errorMessage: string }) => boolean | Promise<boolean>;
  /** Makes nodes' project media ("assets/…" of project `from`) usable in project `to`. */
  adoptMedia?: <N extends object>(nodes: readonly N[], from: string, to: string) => Promise<N[]>;
  getViewportCenterWorld: () => Point;
  defaultNodeWidth: number;
  getNodeHeight: (node: { type: string; content?: string; width?: number; height?: number }) => number;
  showToast: (text: string) => void;
  /** This run's preview address of imported media, when it has one. */
  getRuntimeMediaPreviewUrl?: (projectId: string, ref: string) => string | null;
  /** The toast text of a media import failure. */
  getMediaImportMessage?: (error: unknown) => string;
  untitledText: string;
  /** Opens the template popup at the rail's template button. */
  openTemplatePopup: () => void;
}

/** A template remembers the project it was saved in: its "assets/…" paths are that project's files. */
type SourcedTemplate = CanvasTemplate & { projectId?: string };

const nineCharId = () => randomBase36(9);

/** Waits before a video's first frame is tried again (only files of the project are retried). */
const thumbnailRetryDelaysMs = [180, 360, 720] as const;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
}

export function useLibraryHost(ws: LibraryWorkspace) {
  const wsRef = useRef(ws);
  wsRef.current = ws;
  const library = useAssetLibrary({ onSaveRefused: () => wsRef.current.showToast(assetSaveRefusedText) });
  const templateStore = useTemplates({ onSaveRefused: () => wsRef.current.showToast(templateSaveRefusedText) });
  const [browserModal, setBrowserModal] = useState<{ view: BrowserView }>({ view: null });
  const [assetDetail, setAssetDetail] = useState<{ assetId: string } | null>(null);
  const [activeRoleItem, setActiveRoleItem] = useState<LibraryRole | null>(null);
  const [templateSaveDraft, setTemplateSaveDraft] = useState<TemplateSaveDraft | null>(null);
  const [assetBrowserSearch, setAssetBrowserSearch] = useState('');
  const [assetCategory, setAssetCategory] = useState(allCategory);
  const [roleLibrarySearch, setRoleLibrarySearch] = useState('');
  const [roleLibraryCategory, setRoleLibraryCategory] = useState(allCategory);
  const [templateSearch, setTemplateSearch] = useState('');
  const [templateBrowserSection, setTemplateBrowserSection] = useState<TemplateBrowserSection>('mine');
  const [historyBrowserType, setHistoryBrowserType] = useState('image');
  const [selectedLibraryAssetId, setSelectedLibraryAssetId] = useState<string | null>(null);
  const roleLibrary = useRoleLibrary({ onSaveRefused: () => ws.showToast(roleSaveRefusedText) });
  const roleItems = roleLibrary.roles;

  const projectAssets = useMemo(() => visibleAssetsOf(library.assets, ws.currentProjectId), [library.assets, ws.currentProjectId]);
  const { getRuntimeMediaPreviewUrl } = ws;
  const resolveVideoSrc = useCallback<VideoSrcResolver>(
    (asset) => ({
      src: getRuntimeMediaPreviewUrl?.(ws.currentProjectId, asset.data) || resolveMediaUrl(ws.currentProjectId, asset.data),
      shouldRetry: typeof asset.data === 'string' && asset.data.startsWith('assets/'),
    }),
    [getRuntimeMediaPreviewUrl, ws.currentProjectId],
  );
  const assetVideoThumbnails = useAssetVideoThumbnails({ assets: projectAssets, resolveVideoSrc, retryDelaysMs: thumbnailRetryDelaysMs });
  const { setAssets } = library;
  const updateAssetMetadata = useCallback(
    (assetId: string, patch: Partial<Pick<LibraryAsset, 'prompt' | 'description'>>) =>
      setAssets((list) => list.map((a) => (a.id === assetId ? { ...a, ...patch } : a))),
    [setAssets],
  );
  const lists = useMemo(
    () => ({
      assetCategories: assetCategoriesOf(projectAssets),
      filteredAssets: filterAssets(projectAssets, assetCategory, assetBrowserSearch),
      roleCategories: roleCategoriesOf(roleItems),
      filteredRoleItems: filterRoles(roleItems, roleLibraryCategory, roleLibrarySearch),
      recentTemplates: recentTemplatesOf(templateStore.templates),
      searchedTemplates: filterTemplates(templateStore.templates, templateSearch),
    }),
    [projectAssets, assetCategory, assetBrowserSearch, roleItems, roleLibraryCategory, roleLibrarySearch, templateStore.templates, templateSearch],
  );
  const groupedHistoryItems = useMemo(
    () => groupHistoryByDay(filterHistoryByType(ws.historyItems, historyBrowserType)),
    [ws.historyItems, historyBrowserType],
  );
  const historyCounts = useMemo(
    () => ({
      textCount: countHistoryByType(ws.historyItems, 'text'),
      imageCount: countHistoryByType(ws.historyItems, 'image'),
      videoCount: countHistoryByType(ws.historyItems, 'video'),
      audioCount: countHistoryByType(ws.historyItems, 'audio'),
    }),
    [ws.historyItems],
  );
  const selectedTemplateCandidates = useMemo(
    () => templateCandidatesOf(ws.frameNodeIds, ws.selectedIds),
    [ws.frameNodeIds, ws.selectedIds],
  );
  const assetDetailItem: LibraryAsset | null = assetDetail ? projectAssets.find((a) => a.id === assetDetail.assetId) ?? null : null;

  const closeBrowserModal = useCallback(() => {
    setBrowserModal({ view: null });
    setAssetDetail(null);
    setActiveRoleItem(null);
  }, []);

  // The open dialog shows the change at once; the record reaches storage on its own.
  const { updateRoleOverride: storeRoleOverride } = roleLibrary;
  const updateRoleOverride = useCallback(
    (roleId: string, patch: Partial<LibraryRole>) => {
      storeRoleOverride(roleId, patch);
      setActiveRoleItem((role) => (role && role.id === roleId ? { ...role, ...patch } : role));
    },
    [storeRoleOverride],
  );

  const activeRoleRef = useRef(activeRoleItem);
  activeRoleRef.current = activeRoleItem;
  const uploadRoleImage = useCallback(
    async (file: File | null | undefined) => {
      const role = activeRoleRef.current;
      if (!file || !role) return;
      if (!isImageFile(file)) {
        const error = new MediaImportError('unsupported-media', '请选择图片文件');
        ws.showToast(ws.getMediaImportMessage?.(error) ?? '不支持的媒体类型');
        return;
      }
      try {
        const dataUrl = await readAsDataUrl(file);
        updateRoleOverride(role.id, { image: dataUrl });
        ws.showToast('角色图片已更新');
      } catch {
        ws.showToast('角色图片读取失败');
      }
    },
    [ws, updateRoleOverride],
  );

  const saveSelectionAsTemplate = useCallback(
    (name: string, nodeIds: string[]): CanvasTemplate => {
      const captured = { ...captureTemplate(ws.nodes, ws.edges, nodeIds, name, ws.untitledText), projectId: ws.currentProjectId };
      const saved = templateStore.saveTemplate(captured);
      setTemplateSaveDraft(null);
      ws.openTemplatePopup();
      ws.showToast('模板已保存');
      return saved;
    },
    [ws, templateStore],
  );

  /** The template browser's create action: a draft of the candidates, when there are several. */
  const onCreateTemplate = useCallback(() => {
    if (selectedTemplateCandidates.length > 1) setTemplateSaveDraft({ name: '', nodeIds: [...selectedTemplateCandidates] });
  }, [selectedTemplateCandidates]);

  const applyTemplateToCanvas = useCallback(
    async (template: SourcedTemplate) => {
      if (!template.nodes?.length) return;
      const from = template.projectId;
      const to = ws.currentProjectId;
      const ok = await ws.commitGraphInsertSafely(
        'apply template',
        async () => {
          // Placed in another project, the template's project files are imported there first.
          let nodes = template.nodes;
          if (from && from !== to && ws.adoptMedia) {
            nodes = await ws.adoptMedia(nodes, from, to);
            assertSameProject(to, () => wsRef.current.currentProjectId, 'apply template');
          }
          return buildTemplateInsertion({
            template: { nodes, edges: template.edges },
            viewportCenter: ws.getViewportCenterWorld(),
            defaultNodeWidth: ws.defaultNodeWidth,
            getNodeHeight: ws.getNodeHeight,
            generateId: nineCharId,
          });
        },
        { errorMessage: '应用模板失败' },
      );
      if (!ok) return;
      templateStore.markTemplateUsed(template.id);
      ws.showToast('模板已应用到画布');
    },
    [ws, templateStore],
  );

  const applyRoleItemToCanvas = useCallback(
    async (role: LibraryRole) => {
      const ok = await ws.commitGraphInsertSafely(
        'apply role item',
        () => buildRoleItemInsertion(role, ws.getViewportCenterWorld(), nineCharId),
        { errorMessage: '应用角色失败' },
      );
      if (!ok) return;
      const entry = createRoleHistoryItem(role, Date.now(), randomBase36(4));
      ws.setHistoryItems((items) => [entry, ...items].slice(0, 100));
      setActiveRoleItem(null);
      ws.showToast('角色已应用到画布');
    },
    [ws],
  );

  const hasBlockingModal = browserModal.view !== null || !!assetDetailItem || !!activeRoleItem;

  return {
    ...library,
    ...templateStore,
    projectAssets,
    assetVideoThumbnails,
    updateAssetMetadata,
    ...lists,
    groupedHistoryItems,
    ...historyCounts,
    selectedTemplateCandidates,
    browserModal,
    setBrowserModal,
    assetDetail,
    setAssetDetail,
    assetDetailItem,
    activeRoleItem,
    setActiveRoleItem,
    templateSaveDraft,
    setTemplateSaveDraft,
    assetBrowserSearch,
    setAssetBrowserSearch,
    assetCategory,
    setAssetCategory,
    roleLibrarySearch,
    setRoleLibrarySearch,
    roleLibraryCategory,
    setRoleLibraryCategory,
    templateSearch,
    setTemplateSearch,
    templateBrowserSection,
    setTemplateBrowserSection,
    historyBrowserType,
    setHistoryBrowserType,
    selectedLibraryAssetId,
    setSelectedLibraryAssetId,
    roleItems,
    roleLibraryOverrides: roleLibrary.roleOverrides,
    updateRoleOverride,
    uploadRoleImage,
    closeBrowserModal,
    saveSelectionAsTemplate,
    onCreateTemplate,
    applyTemplateToCanvas,
    applyRoleItemToCanvas,
    hasBlockingModal,
  };
}

