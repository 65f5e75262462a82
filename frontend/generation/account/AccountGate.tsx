// The root of the workspace: loads and keeps the account session, mounts the
// workspace only while a session is held (also under the recovery overlay), runs
// sign-in, registration, password reset and change, signs out, and feeds the
// points counter with charges and refunds one at a time.
import { Component, lazy, Suspense, type ReactNode } from 'react';
import { clearAccountSession } from '../../shell/storageKeys';
import {
  CloudApiError,
  accountEvents,
  changePassword,
  completePasswordReset,
  fetchCurrentUser,
  fetchStarBalance,
  fetchStarTransactions,
  login,
  readCachedSession,
  register,
  requestPasswordReset,
  type AccountSession,
  type StarTransaction,
} from './accountClient';
import { toFiniteNumber } from '../transport/transport';
import type { StarChargeItem } from './StarCounter';
import { ConnectionInterruptedScreen, LoadingScreen, SignInCard } from './accountGateViews';

// The signed-in overlays load on first use (or early, with a stored session: see main.tsx).
let overlaysLoading: Promise<typeof import('./accountOverlays')> | null = null;
export const loadAccountOverlays = () => (overlaysLoading ??= import('./accountOverlays'));
const AccountOverlays = lazy(() => loadAccountOverlays().then((m) => ({ default: m.AccountOverlays })));

export type AccountMode = 'login' | 'register' | 'forgot' | 'reset';

export interface AccountGateState {
  session: AccountSession | null;
  mode: AccountMode;
  account: string;
  password: string;
  confirmPassword: string;
  resetCode: string;
  error: string;
  accountMessage: string;
  sessionRecoveryError: string;
  showSessionRecoveryLogin: boolean;
  isLoading: boolean;
  isValidating: boolean;
  isRefreshingBalance: boolean;
  showAccountPanel: boolean;
  currentPassword: string;
  newPassword: string;
  confirmNewPassword: string;
  isChangingPassword: boolean;
  starTransactions: StarTransaction[];
  isLoadingStarTransactions: boolean;
  starTransactionsError: string;
  activeStarCharge: StarChargeItem | null;
}

export const sessionRefreshIntervalMs = 21_600_000;
export const sessionResumeRefreshMs = 300_000;
export const starChargeDisplayMs = 1_500;

export const gateTexts = {
  loadUnauthorizedWithSession: '账户授权需要重新确认。当前画布和本地工程已保留；生成前请重试连接或重新登录。',
  loadUnauthorizedWithoutSession: '账户验证暂时未通过。登录信息仍保留，请重试连接；需要更换账号时再使用“切换账号”。',
  loadUnreachableWithSession: '暂时无法连接账户服务。当前画布和本地工程已保留，恢复网络后会自动刷新账户状态。',
  loadUnreachableWithoutSession: '暂时无法连接账户服务。登录信息仍保留，请检查网络后重试。',
  refreshUnauthorized: '账户授权已到期。当前画布和本地工程已保存，请重新登录后继续。',
  refreshUnreachable: '暂时无法连接账户服务。当前画布和本地工程已保留，恢复网络后可重试连接。',
  sessionExpired: '账户验证暂时未通过。画布和登录信息仍保留，请稍后重试；刚才的任务未提交，也不会扣点。',
  resetRequested: '申请已提交。请联系 MivoAI 管理员获取 8 位一次性重置码，15 分钟内有效。',
  resetDone: '密码已重置，所有旧登录已失效。请用新密码登录。',
  passwordChanged: '密码已修改，所有旧登录已失效。请重新登录。',
} as const;

/** An 11-digit mobile number starting with 1, or a loose e-mail address. */
export function isValidAccountName(text: string): boolean {
  const value = String(text ?? '').trim().toLowerCase();
  return /^1\d{10}$/.test(value) || /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(value);
}

const accountErrorTexts: Record<string, string> = {
  invalid_credentials: '账号或密码不正确',
  account_exists: '该账号已注册，请直接登录',
  account_must_be_phone_or_email: '请输入正确的手机号或邮箱',
  password_too_short: '密码至少 6 位',
  password_must_change: '新密码不能与原密码相同',
  invalid_current_password: '当前密码不正确',
  invalid_or_expired_reset_code: '重置码无效或已过期',
  reset_code_locked: '错误次数过多，请重新提交找回申请',
  unauthorized: '登录已失效，请重新登录',
  user_disabled: '账号已被停用，请联系管理员',
};

export function accountErrorText(error: unknown): string {
  const code = error && typeof error === 'object' ? (error as { code?: unknown }).code : undefined;
  if (typeof code === 'string' && accountErrorTexts[code]) return accountErrorTexts[code];
  const message = error instanceof Error ? error.message : error === undefined || error === null ? '' : String(error);
  return message || '操作失败';
}

const isUnauthorized = (error: unknown) => error instanceof CloudApiError && error.status === 401;

function newChargeId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

function pointsOf(detail: unknown): number {
  const raw = detail && typeof detail === 'object' ? (detail as { points?: unknown }).points : undefined;
  return Math.max(0, Math.round(toFiniteNumber(raw) ?? 0));
}

export function initialGateState(): AccountGateState {
  return {
    session: readCachedSession(),
    mode: 'login',
    account: '',
    password: '',
    confirmPassword: '',
    resetCode: '',
    error: '',
    accountMessage: '',
    sessionRecoveryError: '',
    showSessionRecoveryLogin: false,
    isLoading: true,
    isValidating: false,
    isRefreshingBalance: false,
    showAccountPanel: false,
    currentPassword: '',
    newPassword: '',
    confirmNewPassword: '',
    isChangingPassword: false,
    starTransactions: [],
    isLoadingStarTransactions: false,
    starTransactionsError: '',
    activeStarCharge: null,
  };
}

export class AccountGate extends Component<{ children?: ReactNode }, AccountGateState> {
  state: AccountGateState = initialGateState();

  starChargeQueue: StarChargeItem[] = [];
  starChargeTimer: ReturnType<typeof setTimeout> | null = null;
  sessionRefreshTimer: ReturnType<typeof setInterval> | null = null;
  lastSessionRefreshAt = 0;
  private mounted = false;
  // Set at once, unlike the state flags, which a batched update applies later: a
  // second call in the same moment must see the first one running.
  private balanceRefreshRunning = false;
  private transactionsLoadRunning = false;

  componentDidMount() {
    this.mounted = true;
    window.addEventListener(accountEvents.logoutAccount, this.handleLogoutEvent);
    window.addEventListener(accountEvents.cloudSessionExpired, this.handleCloudSessionExpired);
    window.addEventListener(accountEvents.refreshStarBalance, this.handleRefreshBalanceEvent);
    window.addEventListener(accountEvents.openAccountPanel, this.handleOpenAccountPanelEvent);
    window.addEventListener(accountEvents.starCharge, this.handleStarChargeEvent);
    window.addEventListener(accountEvents.starRefund, this.handleStarRefundEvent);
    window.addEventListener('focus', this.handleWindowFocus);
    document.addEventListener('visibilitychange', this.handleVisibilityChange);
    this.sessionRefreshTimer = setInterval(() => {
      if (this.state.session) void this.refreshSession({ silent: true });
    }, sessionRefreshIntervalMs);
    void this.loadSession();
  }

  componentWillUnmount() {
    this.mounted = false;
    window.removeEventListener(accountEvents.logoutAccount, this.handleLogoutEvent);
    window.removeEventListener(accountEvents.cloudSessionExpired, this.handleCloudSessionExpired);
    window.removeEventListener(accountEvents.refreshStarBalance, this.handleRefreshBalanceEvent);
    window.removeEventListener(accountEvents.openAccountPanel, this.handleOpenAccountPanelEvent);
    window.removeEventListener(accountEvents.starCharge, this.handleStarChargeEvent);
    window.removeEventListener(accountEvents.starRefund, this.handleStarRefundEvent);
    window.removeEventListener('focus', this.handleWindowFocus);
    document.removeEventListener('visibilitychange', this.handleVisibilityChange);
    if (this.starChargeTimer) clearTimeout(this.starChargeTimer);
    this.starChargeTimer = null;
    if (this.sessionRefreshTimer) clearInterval(this.sessionRefreshTimer);
    this.sessionRefreshTimer = null;
  }

  /** Typed fields and flags the views set directly. */
  update = (patch: Partial<AccountGateState>) => {
    this.setState(patch as AccountGateState);
  };

  private accountOr(session: AccountSession | null | undefined): string {
    return this.state.account || (typeof session?.user?.account === 'string' ? session.user.account : '');
  }

  // ---- session ---------------------------------------------------------------

  loadSession = async (): Promise<void> => {
    try {
      const session = await fetchCurrentUser();
      if (session) this.lastSessionRefreshAt = Date.now();
      this.setState({
        session,
        isLoading: false,
        error: '',
        accountMessage: '',
        sessionRecoveryError: '',
        showSessionRecoveryLogin: false,
      });
    } catch (error) {
      const fallback = this.state.session ?? readCachedSession();
      const unauthorized = isUnauthorized(error);
      this.setState({
        session: fallback,
        isLoading: false,
        sessionRecoveryError: unauthorized
          ? fallback
            ? gateTexts.loadUnauthorizedWithSession
            : gateTexts.loadUnauthorizedWithoutSession
          : fallback
            ? gateTexts.loadUnreachableWithSession
            : gateTexts.loadUnreachableWithoutSession,
        showSessionRecoveryLogin: unauthorized && !!fallback,
        ...(unauthorized ? { account: this.accountOr(fallback), accountMessage: '' } : {}),
      } as AccountGateState);
    }
  };

  refreshSession = async ({ silent = false }: { silent?: boolean } = {}): Promise<AccountSession | null> => {
    if (!silent) this.setState({ isValidating: true, error: '' });
    try {
      const session = await fetchCurrentUser();
      if (!session) {
        this.setState({ isValidating: false });
        return null;
      }
      this.lastSessionRefreshAt = Date.now();
      this.setState({
        session,
        sessionRecoveryError: '',
        showSessionRecoveryLogin: false,
        accountMessage: '',
        error: '',
        isValidating: false,
      });
      return session;
    } catch (error) {
      const unauthorized = isUnauthorized(error);
      this.setState((state) => ({
        isValidating: false,
        sessionRecoveryError: unauthorized ? gateTexts.refreshUnauthorized : gateTexts.refreshUnreachable,
        showSessionRecoveryLogin: unauthorized,
        account: state.account || (typeof state.session?.user?.account === 'string' ? state.session.user.account : ''),
      }));
      return null;
    }
  };

  refreshSessionAfterResume = () => {
    if (!this.state.session) return;
    if (Date.now() - this.lastSessionRefreshAt >= sessionResumeRefreshMs) void this.refreshSession({ silent: true });
    else void this.refreshBalance();
  };

  // ---- window events ----------------------------------------------------------

  handleLogoutEvent = () => {
    this.logout();
  };

  handleCloudSessionExpired = () => {
    this.setState((state) => ({
      sessionRecoveryError: gateTexts.sessionExpired,
      showSessionRecoveryLogin: true,
      account: state.account || (typeof state.session?.user?.account === 'string' ? state.session.user.account : ''),
      accountMessage: '',
      error: '',
    }));
  };

  handleRefreshBalanceEvent = () => {
    void this.refreshBalance();
  };

  handleOpenAccountPanelEvent = () => {
    if (!this.state.session) return;
    this.setState({ showAccountPanel: true, error: '' });
    void this.loadStarTransactions();
  };

  handleStarChargeEvent = (event: Event) => {
    const detail = (event as CustomEvent).detail as { requestId?: unknown; balanceAfter?: unknown } | undefined;
    const points = pointsOf(detail);
    if (points === 0) return;
    this.starChargeQueue.push({ id: this.chargeIdOf(detail), points, kind: 'charge' });
    const after = detail?.balanceAfter;
    if (typeof after === 'number' && Number.isFinite(after)) {
      // A charge only ever lowers the shown balance.
      this.setState((state) =>
        state.session
          ? { session: { ...state.session, starBalance: Math.min(Number(state.session.starBalance ?? 0) || 0, Math.max(0, after)) } }
          : null,
      );
    }
    this.playNextStarCharge();
  };

  handleStarRefundEvent = (event: Event) => {
    const detail = (event as CustomEvent).detail as { requestId?: unknown } | undefined;
    const points = pointsOf(detail);
    if (points === 0) return;
    this.starChargeQueue.push({ id: this.chargeIdOf(detail), points, kind: 'refund' });
    this.playNextStarCharge();
  };

  handleWindowFocus = () => {
    this.refreshSessionAfterResume();
  };

  handleVisibilityChange = () => {
    if (document.visibilityState !== 'hidden') this.refreshSessionAfterResume();
  };

  private chargeIdOf(detail: { requestId?: unknown } | undefined): string {
    return typeof detail?.requestId === 'string' && detail.requestId ? detail.requestId : newChargeId();
  }

  playNextStarCharge = () => {
    if (this.state.activeStarCharge || this.starChargeTimer) return;
    const next = this.starChargeQueue.shift();
    if (!next) {
      void this.refreshBalance();
      return;
    }
    this.setState({ activeStarCharge: next });
    this.starChargeTimer = setTimeout(() => {
      this.starChargeTimer = null;
      if (!this.mounted) return;
      this.setState({ activeStarCharge: null }, () => this.playNextStarCharge());
    }, starChargeDisplayMs);
  };

  // ---- forms --------------------------------------------------------------------

  submitAccount = async () => {
    const { mode, password, confirmPassword } = this.state;
    const account = this.state.account.trim();
    if (!isValidAccountName(account)) return this.setState({ error: '请输入手机号或邮箱' });
    if (password.length < 6) return this.setState({ error: '密码至少 6 位' });
    if (mode === 'register' && password !== confirmPassword) return this.setState({ error: '两次输入的密码不一致' });
    this.setState({ isValidating: true, error: '' });
    try {
      const session = mode === 'register' ? await register(account, password) : await login(account, password);
      this.lastSessionRefreshAt = Date.now();
      this.setState({
        session,
        mode: 'login',
        error: '',
        accountMessage: '',
        sessionRecoveryError: '',
        showSessionRecoveryLogin: false,
        password: '',
        confirmPassword: '',
        isValidating: false,
      });
    } catch (error) {
      this.setState({ error: accountErrorText(error), isValidating: false });
    }
  };

  submitSessionRecoveryLogin = async () => {
    const account = this.state.account.trim();
    if (!isValidAccountName(account)) return this.setState({ error: '请输入手机号或邮箱' });
    if (this.state.password.length < 6) return this.setState({ error: '密码至少 6 位' });
    this.setState({ isValidating: true, error: '' });
    try {
      const session = await login(account, this.state.password);
      this.lastSessionRefreshAt = Date.now();
      this.setState({
        session,
        mode: 'login',
        password: '',
        error: '',
        accountMessage: '',
        sessionRecoveryError: '',
        showSessionRecoveryLogin: false,
        isValidating: false,
      });
    } catch (error) {
      this.setState({ error: accountErrorText(error), isValidating: false });
    }
  };

  submitPasswordResetRequest = async () => {
    const account = this.state.account.trim();
    if (!isValidAccountName(account)) return this.setState({ error: '请输入手机号或邮箱' });
    this.setState({ isValidating: true, error: '', accountMessage: '' });
    try {
      await requestPasswordReset(account);
      this.setState({ mode: 'reset', isValidating: false, accountMessage: gateTexts.resetRequested });
    } catch (error) {
      this.setState({ error: accountErrorText(error), isValidating: false });
    }
  };

  submitPasswordReset = async () => {
    const account = this.state.account.trim();
    const code = this.state.resetCode.trim();
    const { password, confirmPassword } = this.state;
    if (!isValidAccountName(account)) return this.setState({ error: '请输入手机号或邮箱' });
    if (!/^\d{8}$/.test(code)) return this.setState({ error: '请输入 8 位重置码' });
    if (password.length < 6) return this.setState({ error: '新密码至少 6 位' });
    if (password !== confirmPassword) return this.setState({ error: '两次输入的新密码不一致' });
    this.setState({ isValidating: true, error: '' });
    try {
      await completePasswordReset(account, code, password);
      this.setState({ mode: 'login', password: '', confirmPassword: '', resetCode: '', isValidating: false, accountMessage: gateTexts.resetDone });
    } catch (error) {
      this.setState({ error: accountErrorText(error), isValidating: false });
    }
  };

  submitPasswordChange = async () => {
    const { currentPassword, newPassword, confirmNewPassword } = this.state;
    if (currentPassword.length < 6 || newPassword.length < 6) return this.setState({ error: '密码至少 6 位' });
    if (newPassword !== confirmNewPassword) return this.setState({ error: '两次输入的新密码不一致' });
    this.setState({ isChangingPassword: true, error: '' });
    try {
      await changePassword(currentPassword, newPassword);
    } catch (error) {
      this.setState({ error: accountErrorText(error), isChangingPassword: false });
      return;
    }
    this.endSession({
      mode: 'login',
      showAccountPanel: false,
      currentPassword: '',
      newPassword: '',
      confirmNewPassword: '',
      isChangingPassword: false,
      accountMessage: gateTexts.passwordChanged,
    });
  };

  logout = () => {
    // The account panel's passwords go too: the next account must not find them typed in.
    this.endSession({
      mode: 'login',
      password: '',
      confirmPassword: '',
      error: '',
      showAccountPanel: false,
      currentPassword: '',
      newPassword: '',
      confirmNewPassword: '',
    });
  };

  /** Ends the session without losing an edit or leaking it to the next account:
   * the workspace saves while the account id is still stored, unmounts, and only
   * then is the stored session cleared. */
  private endSession(patch: Partial<AccountGateState>) {
    if (this.state.session) window.dispatchEvent(new Event(accountEvents.saveCurrentProjectNow));
    this.setState({ ...patch, session: null } as AccountGateState, () => {
      // The workspace's unmount clean-ups run after this commit; clear after them.
      setTimeout(() => {
        if (!this.state.session) clearAccountSession();
      }, 0);
    });
  }

  // ---- points ---------------------------------------------------------------------

  refreshBalance = async () => {
    if (!this.state.session || this.balanceRefreshRunning) return;
    this.balanceRefreshRunning = true;
    this.setState({ isRefreshingBalance: true });
    try {
      const balance = await fetchStarBalance();
      this.setState((state) =>
        (state.session
          ? { isRefreshingBalance: false, session: { ...state.session, starBalance: balance } }
          : { isRefreshingBalance: false }) as AccountGateState,
      );
    } catch {
      this.setState({ isRefreshingBalance: false });
    } finally {
      this.balanceRefreshRunning = false;
    }
  };

  loadStarTransactions = async () => {
    if (!this.state.session || this.transactionsLoadRunning) return;
    this.transactionsLoadRunning = true;
    this.setState({ isLoadingStarTransactions: true, starTransactionsError: '' });
    try {
      const starTransactions = await fetchStarTransactions();
      this.setState({ starTransactions, isLoadingStarTransactions: false });
    } catch (error) {
      this.setState({
        isLoadingStarTransactions: false,
        starTransactionsError: error instanceof Error ? error.message : '读取点数记录失败',
      });
    } finally {
      this.transactionsLoadRunning = false;
    }
  };

  switchAccount = () => {
    clearAccountSession();
    this.setState({ sessionRecoveryError: '', accountMessage: '', error: '' });
  };

  retryConnection = () => {
    this.setState({ isLoading: true, sessionRecoveryError: '' }, () => void this.loadSession());
  };

  // ---- views -----------------------------------------------------------------------

  render() {
    const { isLoading, session, sessionRecoveryError } = this.state;
    if (isLoading) return <LoadingScreen />;
    if (!session && sessionRecoveryError) return <ConnectionInterruptedScreen gate={this} />;
    if (session) {
      return (
        <>
          {this.props.children}
          <Suspense fallback={null}>
            <AccountOverlays gate={this} />
          </Suspense>
        </>
      );
    }
    return <SignInCard gate={this} />;
  }
}

