// The gate against an in-process account service, with fake timers.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountGate, accountErrorText, isValidAccountName, loadAccountOverlays } from './AccountGate';
import { CloudApiError, emitStarCharge, emitStarRefund } from './accountClient';
import { digitColumns } from './StarCounter';
import { fixedKeys } from '../../shell/storageKeys';

type Handler = (request: Request) => Response | Promise<Response>;
let serve: Handler;
let paths: string[];
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const user = { id: 'u1', account: 'a@b.cn' };

// The signed-in overlays are a module of their own; the app loads it early with a stored session.
beforeAll(() => loadAccountOverlays());

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  paths = [];
  serve = (r) => {
    const path = new URL(r.url).pathname;
    if (path === '/api/auth/me') return json(200, { user, starBalance: 100 });
    if (path === '/api/stars/balance') return json(200, { starBalance: 90 });
    if (path === '/api/stars/transactions') return json(200, { items: [] });
    return json(404, {});
  };
  vi.stubEnv('DEV', false);
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = new Request(input, init);
    paths.push(new URL(request.url).pathname);
    return serve(request);
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

const signedIn = (cached = true) => {
  localStorage.setItem(fixedKeys.cloudToken, 'tok');
  localStorage.setItem(fixedKeys.cloudAccountId, 'u1');
  if (cached) localStorage.setItem(fixedKeys.cachedAccountSession, JSON.stringify({ ok: true, user, starBalance: 100 }));
};

async function mount() {
  const view = render(
    <AccountGate>
      <div data-testid="workspace">workspace</div>
    </AccountGate>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return view;
}

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const floats = () => screen.queryByTestId('star-charge-float')?.textContent ?? null;

describe('start', () => {
  it('without a token the card shows at once and nothing is requested', async () => {
    await mount();
    expect(screen.getByTestId('sign-in-card').getAttribute('data-mode')).toBe('login');
    expect(paths).toEqual([]);
  });

  it('a cached session with the service unreachable opens the workspace under the overlay; a later focus with the service back closes it', async () => {
    signedIn();
    serve = () => Promise.reject(new TypeError('Failed to fetch'));
    await mount();
    expect(screen.getByTestId('workspace')).toBeTruthy();
    expect(screen.getByTestId('session-recovery-text').textContent).toBe('暂时无法连接账户服务。当前画布和本地工程已保留，恢复网络后会自动刷新账户状态。');
    expect(screen.queryByTestId('account-field-password')).toBeNull();
    serve = () => json(200, { user, starBalance: 100 });
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.queryByTestId('session-recovery-overlay')).toBeNull();
    expect(screen.getByTestId('workspace')).toBeTruthy();
  });

  it('a refused session without a cached one shows the connection-interrupted screen; switching account clears the token', async () => {
    signedIn(false);
    serve = () => json(401, {});
    await mount();
    expect(screen.getByTestId('connection-interrupted').textContent).toContain('账户验证暂时未通过。登录信息仍保留');
    fireEvent.click(screen.getByTestId('connection-switch-account'));
    expect(localStorage.getItem(fixedKeys.cloudToken)).toBeNull();
    expect(screen.getByTestId('sign-in-card')).toBeTruthy();
  });
});

describe('resume', () => {
  it('focus after 4 minutes refreshes the balance only; after 5 minutes the session, silently', async () => {
    signedIn();
    await mount();
    paths = [];
    await act(async () => {
      await vi.advanceTimersByTimeAsync(240_000);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(paths).toEqual(['/api/stars/balance']);
    paths = [];
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(paths).toEqual(['/api/auth/me']);
    expect((screen.getByTestId('account-bar').querySelector('[role=status]') as HTMLElement).getAttribute('aria-label')).toBe('当前星辰点 100');
  });
});

describe('points queue', () => {
  it('charges 5, 3, 2 show in order for 1,500 ms each, then exactly one balance refresh', async () => {
    signedIn();
    await mount();
    paths = [];
    act(() => {
      emitStarCharge({ requestId: 'a', points: 5 });
      emitStarCharge({ requestId: 'b', points: 3 });
      emitStarCharge({ requestId: 'c', points: 2 });
    });
    const seen: (string | null)[] = [floats()];
    for (let i = 0; i < 3; i += 1) {
      await act(async () => void (await vi.advanceTimersByTimeAsync(1_500)));
      seen.push(floats());
    }
    expect(seen).toEqual(['-5', '-3', '-2', null]);
    await flush();
    expect(paths).toEqual(['/api/stars/balance']);
  });

  it('balanceAfter only lowers the shown balance; a refund floats in green; 0 points queue nothing', async () => {
    signedIn();
    await mount();
    const label = () => screen.getByRole('status').getAttribute('aria-label');
    act(() => emitStarCharge({ points: 1, balanceAfter: 140 }));
    expect(label()).toBe('当前星辰点 100');
    const first = screen.getByTestId('star-charge-float');
    act(() => emitStarCharge({ points: 1, balanceAfter: 40 }));
    expect(label()).toBe('当前星辰点 40');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_500)));
    // Two equal charges with different ids: the second plays the float afresh.
    expect(floats()).toBe('-1');
    expect(screen.getByTestId('star-charge-float')).not.toBe(first);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_600)));
    await flush();
    paths = [];
    act(() => {
      window.dispatchEvent(new CustomEvent('mivo:star-charge', { detail: { points: 0 } }));
      window.dispatchEvent(new CustomEvent('mivo:star-charge', { detail: { points: -4 } }));
    });
    expect(floats()).toBeNull();
    await flush();
    expect(paths).toEqual([]);
    act(() => emitStarRefund({ points: 20 }));
    const float = screen.getByTestId('star-charge-float');
    expect([float.textContent, float.style.color]).toEqual(['+20', 'rgb(134, 239, 172)']);
  });
});

describe('background reads', () => {
  it('a balance refresh or a transaction load asked for while one runs is dropped, also within one moment', async () => {
    signedIn();
    await mount();
    const held: (() => void)[] = [];
    const answer = serve;
    serve = (r) => new Promise((resolve) => held.push(() => resolve(answer(r))));
    paths = [];
    act(() => {
      window.dispatchEvent(new Event('mivo:refresh-star-balance'));
      window.dispatchEvent(new Event('mivo:refresh-star-balance'));
      fireEvent.click(screen.getByTestId('account-points-button'));
      window.dispatchEvent(new Event('mivo:open-account-panel'));
    });
    await flush();
    expect(paths).toEqual(['/api/stars/balance', '/api/stars/transactions']);
    await act(async () => {
      held.splice(0).forEach((release) => release());
      await vi.advanceTimersByTimeAsync(0);
    });
    // Once settled, the next call runs again.
    act(() => void window.dispatchEvent(new Event('mivo:refresh-star-balance')));
    await flush();
    expect(paths).toEqual(['/api/stars/balance', '/api/stars/transactions', '/api/stars/balance']);
    held.splice(0).forEach((release) => release());
    await flush();
  });
});

describe('sign-in card', () => {
  it('the reset code keeps digits only, at most 8', async () => {
    await mount();
    fireEvent.click(screen.getByText('忘记密码'));
    act(() => screen.getByTestId('sign-in-card'));
    // "reset" is reached only through a successful request.
    serve = () => json(200, { ok: true });
    fireEvent.change(screen.getByTestId('account-field-account'), { target: { value: 'a@b.cn' } });
    fireEvent.click(screen.getByTestId('account-submit'));
    await flush();
    expect(screen.getByTestId('account-message').textContent).toContain('8 位一次性重置码');
    const code = screen.getByTestId('account-field-resetCode') as HTMLInputElement;
    fireEvent.change(code, { target: { value: '12ab34' } });
    expect(code.value).toBe('1234');
    fireEvent.change(code, { target: { value: '123456789' } });
    expect(code.value).toBe('12345678');
    // A pasted code with blanks around it keeps all its digits (a maxlength would cut it first).
    fireEvent.change(code, { target: { value: ' 1234 5678 ' } });
    expect([code.value, code.hasAttribute('maxlength')]).toEqual(['12345678', false]);
  });

  it.each([
    ['the sign-in card', 'login', '/api/auth/login'],
    ['the recovery overlay', 'recovery', '/api/auth/login'],
  ] as const)('Enter pressed again while %s submits sends one request', async (_, where, path) => {
    const held: (() => void)[] = [];
    if (where === 'recovery') signedIn();
    await mount();
    if (where === 'recovery') act(() => void window.dispatchEvent(new Event('mivo:cloud-session-expired')));
    serve = () => new Promise((resolve) => held.push(() => resolve(json(200, { token: 't2', user, starBalance: 5 }))));
    paths = [];
    fireEvent.change(screen.getByTestId('account-field-account'), { target: { value: 'a@b.cn' } });
    fireEvent.change(screen.getByTestId('account-field-password'), { target: { value: 'secret1' } });
    fireEvent.keyDown(screen.getByTestId('account-field-password'), { key: 'Enter' });
    fireEvent.keyDown(screen.getByTestId('account-field-password'), { key: 'Enter' });
    await flush();
    expect(paths).toEqual([path]);
    await act(async () => {
      held.splice(0).forEach((release) => release());
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId('workspace')).toBeTruthy();
    expect(screen.queryByTestId('account-error')).toBeNull();
  });

  it('register with a differing confirmation fails before any request', async () => {
    await mount();
    fireEvent.click(screen.getByText('没有账号，立即注册'));
    fireEvent.change(screen.getByTestId('account-field-account'), { target: { value: ' A@B.cn ' } });
    fireEvent.change(screen.getByTestId('account-field-password'), { target: { value: 'secret1' } });
    fireEvent.change(screen.getByTestId('account-field-confirmPassword'), { target: { value: 'secret2' } });
    fireEvent.click(screen.getByTestId('account-submit'));
    expect(screen.getByTestId('account-error').textContent).toBe('两次输入的密码不一致');
    expect(paths).toEqual([]);
  });

  it('a sign-in sends the trimmed account and mounts the workspace; Enter in the password field submits', async () => {
    let sent: unknown;
    serve = async (r) => {
      sent = await r.json();
      return json(200, { token: 't2', user, starBalance: 5 });
    };
    await mount();
    fireEvent.change(screen.getByTestId('account-field-account'), { target: { value: ' A@B.cn ' } });
    fireEvent.change(screen.getByTestId('account-field-password'), { target: { value: 'secret1' } });
    fireEvent.keyDown(screen.getByTestId('account-field-password'), { key: 'Enter' });
    expect(screen.getByTestId('account-submit').textContent).toBe('处理中...');
    await flush();
    expect(sent).toEqual({ account: 'A@B.cn', password: 'secret1' });
    expect(screen.getByTestId('workspace')).toBeTruthy();
  });
});

describe('sign-out', () => {
  it('saves first with the account still stored, unmounts the workspace, then clears the session', async () => {
    signedIn();
    await mount();
    const seen: string[] = [];
    window.addEventListener('mivo:save-current-project-now', () => seen.push(localStorage.getItem(fixedKeys.cloudAccountId) ?? 'none'), { once: true });
    act(() => void window.dispatchEvent(new Event('mivo:logout-account')));
    expect(seen).toEqual(['u1']);
    expect(screen.queryByTestId('workspace')).toBeNull();
    await flush();
    expect(localStorage.getItem(fixedKeys.cloudToken)).toBeNull();
    expect(localStorage.getItem(fixedKeys.cloudAccountId)).toBeNull();
    expect(screen.getByTestId('sign-in-card')).toBeTruthy();
  });

  it('drops the passwords typed in the account panel, so the next account does not find them', async () => {
    signedIn();
    await mount();
    fireEvent.click(screen.getByTestId('account-points-button'));
    for (const name of ['currentPassword', 'newPassword', 'confirmNewPassword']) fireEvent.change(screen.getByTestId(`account-field-${name}`), { target: { value: 'typed-secret' } });
    fireEvent.click(screen.getByTestId('account-logout'));
    await flush();
    fireEvent.change(screen.getByTestId('account-field-account'), { target: { value: 'a@b.cn' } });
    fireEvent.change(screen.getByTestId('account-field-password'), { target: { value: 'secret1' } });
    serve = (r) => (new URL(r.url).pathname === '/api/auth/login' ? json(200, { token: 't2', user, starBalance: 5 }) : json(200, { items: [], starBalance: 5 }));
    fireEvent.click(screen.getByTestId('account-submit'));
    await flush();
    fireEvent.click(screen.getByTestId('account-points-button'));
    await flush();
    for (const name of ['currentPassword', 'newPassword', 'confirmNewPassword']) expect((screen.getByTestId(`account-field-${name}`) as HTMLInputElement).value).toBe('');
  });
});

describe('rules', () => {
  it.each([
    ['13800000000', true],
    ['23800000000', false],
    ['1380000000', false],
    ['a@b', false],
    ['  Mixed.Case@Example.COM ', true],
    ['a b@c.d', false],
    ['a@b.c.d', true],
  ])('isValidAccountName(%j) = %s', (text, ok) => {
    expect(isValidAccountName(text)).toBe(ok);
  });

  it.each([
    [new CloudApiError({ status: 401, code: 'invalid_credentials', message: 'x' }), '账号或密码不正确'],
    [new CloudApiError({ status: 402, code: 'insufficient_star_balance', message: '云端图像生成失败：星辰点不足' }), '云端图像生成失败：星辰点不足'],
    [new Error(''), '操作失败'],
    ['plain', 'plain'],
  ])('accountErrorText %#', (error, text) => {
    expect(accountErrorText(error)).toBe(text);
  });

  it.each([
    [100, 95, [['1', '\u00a0', true], ['0', '9', true], ['0', '5', true]]],
    [9, 10, [['\u00a0', '1', true], ['9', '0', true]]],
    [42, 42, [['4', '4', false], ['2', '2', false]]],
    [-5, -5, [['0', '0', false]]],
    [12.6, 12.6, [['1', '1', false], ['3', '3', false]]],
  ])('counter %s → %s', (from, to, columns) => {
    expect(digitColumns({ from, to, id: 1 }).map((c) => [c.from, c.to, c.rolls])).toEqual(columns);
  });
});
