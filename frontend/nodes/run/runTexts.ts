// The refusals and failures of a node's own run.
export const runTexts = Object.freeze({
  imagePromptMissing: '请填写图片提示词或连接上游参考内容。',
  noImageModel: '没有可用的图片模型，请先在设置中配置模型。',
  noModel: '没有可用的模型，请先在设置中配置模型。',
  imageLoading: '当前图片仍在加载，请稍后再试。',
  editUnsupported: '当前模型不支持图片编辑，请切换到支持编辑的模型。',
  noImagePrompt: '没有可提交的图片提示词或有效引用。',
  officialNotConfigured: '当前模型的官方线路尚未配置，任务未提交到上游。请切换已验证线路，或为该模型启用自有中转。',
});
