// Engine and runtime error texts that reach a toast unchanged ("Load failed" from a fetch
// whose connection dropped in WebKitGTK): the user reads a Chinese sentence instead and
// the raw text goes to the app log.
import { logWarn } from './appLog';

const rawErrors: ReadonlyArray<readonly [RegExp, string]> = [
  [/^(TypeError: )?(Load failed|Failed to fetch|NetworkError when attempting to fetch resource\.?|fetch failed|terminated)$/i, '网络请求失败：无法连接到服务，请检查网络后重试。'],
  [/^(AbortError: )?(The operation was aborted\.?|signal is aborted without reason|The user aborted a request\.?)$/i, '请求已中断，请重试。'],
  [/^(TimeoutError: )?(The operation timed out\.?|Request timed out\.?)$/i, '请求超时，请稍后重试。'],
  [/^(SyntaxError: )?(Unexpected token|JSON\.parse|The string did not match the expected pattern|Unexpected end of JSON input)/i, '服务返回的内容无法识别，请稍后重试。'],
  [/^(TypeError: )?(undefined is not an object|null is not an object|Cannot read propert(y|ies) of (undefined|null)|\S+ is not a function)/i, '操作未能完成，请重试；详情已写入运行日志。'],
  [/^(TypeError: )?Importing a module script failed\.?$/i, '界面模块加载失败，请重新打开窗口。'],
];

/** The Chinese sentence for a raw engine error text; other texts come back unchanged. */
export function userFacingMessage(text: string): string {
  const trimmed = text.trim();
  for (const [pattern, sentence] of rawErrors) {
    if (pattern.test(trimmed)) {
      logWarn('runtime', 'A raw error reached a message', trimmed);
      return sentence;
    }
  }
  return text;
}
