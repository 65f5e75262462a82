// Engine, runtime and system error texts that reach a message unchanged ("Load failed" from a
// fetch whose connection dropped in WebKitGTK, "No space left on device (os error 28)" inside a
// Chinese sentence): the user reads Chinese instead and the raw text goes to the app log.
import { logWarn } from './appLog';

const rawErrors: ReadonlyArray<readonly [RegExp, string]> = [
  [/^(TypeError: )?(Load failed|Failed to fetch|NetworkError when attempting to fetch resource\.?|fetch failed|terminated)$/i, '网络请求失败：无法连接到服务，请检查网络后重试。'],
  [/^(AbortError: )?(The operation was aborted\.?|signal is aborted without reason|The user aborted a request\.?)$/i, '请求已中断，请重试。'],
  [/^(TimeoutError: )?(The operation timed out\.?|Request timed out\.?|The request timed out\.?)$/i, '请求超时，请稍后重试。'],
  [/^(SyntaxError: )?(Unexpected token|JSON\.parse|The string did not match the expected pattern|Unexpected end of JSON input)/i, '服务返回的内容无法识别，请稍后重试。'],
  [/^(TypeError: )?(undefined is not an object|null is not an object|Cannot read propert(y|ies) of (undefined|null)|\S+ is not a function)/i, '操作未能完成，请重试；详情已写入运行日志。'],
  [/^(TypeError: )?Importing a module script failed\.?$/i, '界面模块加载失败，请重新打开窗口。'],
];

/** What a system error number means for the user, and what to do. */
const osErrorSentences: Readonly<Record<number, string>> = {
  1: '没有操作权限，请检查文件或文件夹的权限',
  2: '文件或文件夹不存在，请确认它没有被移动或删除',
  5: '读写磁盘时出错，请检查磁盘后重试',
  13: '没有访问权限，请检查文件或文件夹的权限',
  17: '同名文件已存在，请换一个名称',
  20: '路径中有一项不是文件夹，请检查保存位置',
  21: '这是一个文件夹，不是文件',
  24: '同时打开的文件太多，请关闭一些窗口后重试',
  28: '磁盘空间不足，请清理磁盘后重试',
  30: '磁盘是只读的，请换一个保存位置',
  36: '文件名太长，请换一个短一些的名称',
  39: '文件夹不是空的',
  110: '连接超时，请检查网络后重试',
  111: '连接被拒绝，请确认服务正在运行',
  122: '磁盘配额已用完，请清理空间后重试',
};

// "<system text> (os error N)", the wording the desktop shell reports system failures in.
const osErrorPattern = /[A-Za-z][A-Za-z0-9 ,'./-]*? \(os error (\d+)\)/g;
// An absolute file path after a blank, a colon or an opening mark; a URL's "//" never matches.
const pathPattern = /(^|[\s:：，,（(“"'「])(\/(?:[^\s/，。：:“”"'（）()「」]+\/)+[^\s/，。：:“”"'（）()「」]*)/g;

/** The Chinese sentence for the first system error number in a text, or null. */
export function systemErrorSentence(text: string): string | null {
  const code = /\(os error (\d+)\)/.exec(text)?.[1];
  return code === undefined ? null : (osErrorSentences[Number(code)] ?? `系统错误（错误码 ${code}）`);
}

/** The Chinese text for a raw error text, or the text itself: whole engine texts become a
 * sentence, system texts inside a sentence become Chinese and paths their last name. */
export function chineseMessage(text: string): string {
  const trimmed = text.trim();
  for (const [pattern, sentence] of rawErrors) if (pattern.test(trimmed)) return sentence;
  return text
    .replace(osErrorPattern, (_, code: string) => `${osErrorSentences[Number(code)] ?? `系统错误（错误码 ${code}）`}`)
    .replace(pathPattern, (_, lead: string, path: string) => {
      const name = path.replace(/\/+$/, '').split('/').pop() || path;
      return `${lead}「${name}」`;
    });
}

/** The Chinese sentence for a raw error text; the raw text goes to the app log when it changed. */
export function userFacingMessage(text: string): string {
  const shown = chineseMessage(text);
  if (shown !== text) logWarn('runtime', 'A raw error reached a message', text.trim());
  return shown;
}
