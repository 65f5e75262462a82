// The gate's screens: loading, sign-in card, account bar and panel, the recovery
// overlay and the connection-interrupted screen. All texts are fixed Chinese.
import type { CSSProperties, KeyboardEvent, MouseEvent, ReactNode } from 'react';
import { versionLabel } from '../shell/version';
import type { AccountGate, AccountGateState, AccountMode } from './AccountGate';
import type { StarTransaction } from './accountClient';
import { StarCounter } from './StarCounter';

type GateProps = { gate: AccountGate };

const appVersionLabel = versionLabel();
const pageGround = '#111113';
const errorColour = '#fda4af';

const fullWindow: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: pageGround,
  color: '#f4f4f5',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  fontFamily: 'inherit',
};

const card = (maxWidth: number): CSSProperties => ({
  width: `min(${maxWidth}px, 100vw)`,
  boxSizing: 'border-box',
  background: '#1c1c1f',
  border: '1px solid #2e2e33',
  borderRadius: 16,
  padding: 24,
  boxShadow: '0 24px 60px rgba(0,0,0,0.45)',
  display: 'flex',
  flexDirection: 'column',
  gap: 12,
});

const inputStyle: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  height: 38,
  borderRadius: 10,
  border: '1px solid #3f3f46',
  background: '#121214',
  color: '#f4f4f5',
  padding: '0 12px',
  fontSize: 14,
  outline: 'none',
};

const primaryButton = (busy: boolean, dim = 0.72): CSSProperties => ({
  flex: 1,
  height: 38,
  borderRadius: 10,
  border: 'none',
  background: '#f4f4f5',
  color: '#111113',
  fontSize: 14,
  fontWeight: 600,
  cursor: busy ? 'default' : 'pointer',
  opacity: busy ? dim : 1,
});

const secondaryButton: CSSProperties = {
  height: 38,
  borderRadius: 10,
  border: '1px solid #3f3f46',
  background: 'transparent',
  color: '#e4e4e7',
  fontSize: 14,
  padding: '0 14px',
  cursor: 'pointer',
};

const linkButton: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: '#93c5fd',
  fontSize: 13,
  cursor: 'pointer',
  padding: 0,
};

const ErrorLine = ({ text, testId }: { text: string; testId?: string }) =>
  text ? (
    <div role="alert" data-testid={testId} style={{ color: errorColour, fontSize: 13 }}>
      {text}
    </div>
  ) : null;

function Field(props: {
  gate: AccountGate;
  name: keyof AccountGateState;
  value: string;
  placeholder: string;
  type?: 'text' | 'password';
  autoComplete: string;
  inputMode?: 'numeric';
  maxLength?: number;
  filter?: (text: string) => string;
  onEnter?: () => void;
}) {
  const { gate, name, filter, onEnter } = props;
  return (
    <input
      data-testid={`account-field-${String(name)}`}
      style={inputStyle}
      type={props.type ?? 'text'}
      value={props.value}
      placeholder={props.placeholder}
      autoComplete={props.autoComplete}
      inputMode={props.inputMode}
      maxLength={props.maxLength}
      onChange={(e) => {
        const text = filter ? filter(e.target.value) : e.target.value;
        gate.update({ [name]: text, error: '' } as Partial<AccountGateState>);
      }}
      onKeyDown={
        onEnter
          ? (e: KeyboardEvent<HTMLInputElement>) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) onEnter();
            }
          : undefined
      }
    />
  );
}

// ---- loading and sign-in ----------------------------------------------------------

export function LoadingScreen() {
  return (
    <div style={fullWindow} data-testid="account-loading">
      <div style={{ fontSize: 14, color: '#a1a1aa' }}>{`正在进入 ${appVersionLabel}...`}</div>
    </div>
  );
}

const modeTexts: Record<AccountMode, { description: string; primary: string }> = {
  login: { description: '请使用已注册的账号密码登录后进入画布。', primary: '登录并进入画布' },
  register: { description: '注册后可进入画布，本地编辑不消耗星辰点。', primary: '注册并进入画布' },
  forgot: { description: '提交账号后，管理员会在后台生成一次性重置码。', primary: '提交找回申请' },
  reset: { description: '输入管理员提供的 8 位重置码并设置新密码。', primary: '确认重置密码' },
};

export const resetCodeFilter = (text: string) => text.replace(/\D/g, '').slice(0, 8);

export function SignInCard({ gate }: GateProps) {
  const s = gate.state;
  const mode = s.mode;
  const submit = mode === 'forgot' ? gate.submitPasswordResetRequest : mode === 'reset' ? gate.submitPasswordReset : gate.submitAccount;
  const toMode = (next: AccountMode, full: boolean) =>
    gate.update(full ? { mode: next, error: '', accountMessage: '', password: '', confirmPassword: '', resetCode: '' } : { mode: next, error: '', accountMessage: '', password: '' });
  return (
    <div style={fullWindow}>
      <div style={card(420)} data-testid="sign-in-card" data-mode={mode}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <img src="/logo.svg" alt={appVersionLabel} width={34} height={34} style={{ width: 34, height: 34 }} />
          <div>
            <div style={{ fontSize: 16, fontWeight: 700 }}>{appVersionLabel}</div>
            <div style={{ fontSize: 12, color: '#a1a1aa' }}>账号登录后进入画布</div>
          </div>
        </div>
        <div style={{ fontSize: 13, color: '#d4d4d8' }}>{modeTexts[mode].description}</div>
        <Field gate={gate} name="account" value={s.account} placeholder="手机号或邮箱" autoComplete="username" />
        {mode === 'reset' ? (
          <Field
            gate={gate}
            name="resetCode"
            value={s.resetCode}
            placeholder="8 位一次性重置码"
            autoComplete="one-time-code"
            inputMode="numeric"
            maxLength={8}
            filter={resetCodeFilter}
          />
        ) : null}
        {mode !== 'forgot' ? (
          <Field
            gate={gate}
            name="password"
            type="password"
            value={s.password}
            placeholder={mode === 'reset' ? '新密码（至少 6 位）' : '密码'}
            autoComplete={mode === 'register' || mode === 'reset' ? 'new-password' : 'current-password'}
            onEnter={() => void (mode === 'reset' ? gate.submitPasswordReset() : gate.submitAccount())}
          />
        ) : null}
        {mode === 'register' || mode === 'reset' ? (
          <Field
            gate={gate}
            name="confirmPassword"
            type="password"
            value={s.confirmPassword}
            placeholder={mode === 'reset' ? '再次输入新密码' : '再次输入密码'}
            autoComplete="new-password"
          />
        ) : null}
        {s.accountMessage ? (
          <div data-testid="account-message" style={{ color: '#bfdbfe', background: 'rgba(59,130,246,0.16)', borderRadius: 10, padding: '8px 10px', fontSize: 13 }}>
            {s.accountMessage}
          </div>
        ) : null}
        <ErrorLine text={s.error} testId="account-error" />
        <button type="button" data-testid="account-submit" disabled={s.isValidating} style={primaryButton(s.isValidating)} onClick={() => void submit()}>
          {s.isValidating ? '处理中...' : modeTexts[mode].primary}
        </button>
        <div style={{ display: 'flex', justifyContent: 'space-between', gap: 12 }}>
          {mode === 'login' ? (
            <>
              <button type="button" style={linkButton} onClick={() => toMode('register', true)}>
                没有账号，立即注册
              </button>
              <button type="button" style={linkButton} onClick={() => toMode('forgot', false)}>
                忘记密码
              </button>
            </>
          ) : (
            <button type="button" style={linkButton} onClick={() => toMode('login', true)}>
              返回登录
            </button>
          )}
        </div>
        <div style={{ fontSize: 12, color: '#71717a' }}>当前支持账号密码注册登录；点数由管理员统一发放，客户端可查看余额与使用记录。</div>
      </div>
    </div>
  );
}

// ---- account bar and panel ---------------------------------------------------------------

const barButton: CSSProperties = {
  height: 30,
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  padding: '0 12px',
  borderRadius: 15,
  border: '1px solid rgba(255,255,255,0.12)',
  background: 'rgba(24,24,27,0.86)',
  color: '#f4f4f5',
  fontSize: 13,
  cursor: 'pointer',
  backdropFilter: 'blur(8px)',
};

export function AccountBar({ gate }: GateProps) {
  const s = gate.state;
  return (
    <div
      data-testid="account-bar"
      style={{
        position: 'fixed',
        top: 20,
        right: 'var(--mivo-account-bar-right, 20px)',
        opacity: 'var(--mivo-account-bar-opacity, 1)' as unknown as number,
        pointerEvents: 'var(--mivo-account-bar-pointer-events, auto)' as CSSProperties['pointerEvents'],
        zIndex: 100000,
        display: 'flex',
        gap: 6,
        transition: 'right 220ms ease, opacity 160ms ease',
      }}
    >
      <button
        type="button"
        data-testid="account-points-button"
        title="查看点数余额与使用记录"
        style={barButton}
        onClick={() => {
          void gate.refreshBalance();
          void gate.loadStarTransactions();
          gate.update({ showAccountPanel: true, error: '' });
        }}
      >
        <span aria-hidden="true">◎</span>
        <StarCounter balance={Number(s.session?.starBalance ?? 0) || 0} charge={s.activeStarCharge} />
      </button>
      <button type="button" disabled title="社区即将开放" style={{ ...barButton, opacity: 0.55, cursor: 'not-allowed' }}>
        <span aria-hidden="true">✣</span>
        <span>社区</span>
      </button>
    </div>
  );
}

export const transactionKindLabel = (type: unknown) =>
  type === 'grant' ? '点数到账' : type === 'refund' ? '任务退款' : type === 'consume' ? '模型生成' : '点数变动';

function formatDate(value: unknown): string {
  const date = new Date(String(value ?? ''));
  return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString('zh-CN');
}

function TransactionEntry({ item }: { item: StarTransaction }) {
  const stars = Number(item.stars) || 0;
  return (
    <div data-testid="star-transaction" style={{ display: 'flex', justifyContent: 'space-between', gap: 12, padding: '8px 10px', borderRadius: 10, background: 'rgba(255,255,255,0.04)' }}>
      <div>
        <div style={{ fontWeight: 700, fontSize: 13 }}>{transactionKindLabel(item.type)}</div>
        <div style={{ fontSize: 12, color: '#a1a1aa' }}>{`${formatDate(item.createdAt)} · 余额 ${item.balanceAfter}`}</div>
      </div>
      <div style={{ fontWeight: 700, color: stars >= 0 ? '#86efac' : errorColour, whiteSpace: 'nowrap' }}>{stars >= 0 ? `+${stars}` : String(stars)}</div>
    </div>
  );
}

function Backdrop({ z, onPress, children, testId }: { z: number; onPress?: () => void; children: ReactNode; testId: string }) {
  return (
    <div
      data-testid={testId}
      style={{ position: 'fixed', inset: 0, zIndex: z, background: 'rgba(0,0,0,0.52)', display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 24, boxSizing: 'border-box' }}
      onMouseDown={(e: MouseEvent<HTMLDivElement>) => {
        if (onPress && e.target === e.currentTarget) onPress();
      }}
    >
      {children}
    </div>
  );
}

export function AccountPanel({ gate }: GateProps) {
  const s = gate.state;
  const close = () => gate.update({ showAccountPanel: false, error: '' });
  return (
    <Backdrop z={100002} onPress={close} testId="account-panel-backdrop">
      <div
        data-testid="account-panel"
        role="dialog"
        aria-label="账户与安全"
        style={{ ...card(560), maxHeight: 'calc(100vh - 48px)', overflowY: 'auto', color: '#f4f4f5' }}
      >
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start' }}>
          <div>
            <div style={{ fontSize: 16, fontWeight: 700 }}>账户与安全</div>
            <div style={{ fontSize: 12, color: '#a1a1aa' }}>{String(s.session?.user?.account ?? '')}</div>
          </div>
          <button type="button" aria-label="关闭" data-testid="account-panel-close" style={{ ...linkButton, color: '#a1a1aa', fontSize: 20 }} onClick={close}>
            ×
          </button>
        </div>
        <div style={{ border: '1px solid #2e2e33', borderRadius: 12, padding: 12, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
            <div>
              <div style={{ fontSize: 14, fontWeight: 600 }}>点数消耗记录</div>
              <div style={{ fontSize: 12, color: '#a1a1aa' }} data-testid="account-panel-balance">{`当前余额 ◎ ${s.session?.starBalance ?? 0}`}</div>
            </div>
            <button type="button" data-testid="star-transactions-refresh" style={{ ...secondaryButton, height: 30 }} disabled={s.isLoadingStarTransactions} onClick={() => void gate.loadStarTransactions()}>
              {s.isLoadingStarTransactions ? '刷新中...' : '刷新'}
            </button>
          </div>
          <div style={{ maxHeight: 220, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 6 }}>
            {s.starTransactions.map((item) => (
              <TransactionEntry key={item.id} item={item} />
            ))}
            {!s.isLoadingStarTransactions && s.starTransactions.length === 0 && !s.starTransactionsError ? (
              <div style={{ textAlign: 'center', fontSize: 12, color: '#71717a', padding: 12 }}>暂无点数记录</div>
            ) : null}
          </div>
          <ErrorLine text={s.starTransactionsError} />
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <Field gate={gate} name="currentPassword" type="password" value={s.currentPassword} placeholder="当前密码" autoComplete="current-password" />
          <Field gate={gate} name="newPassword" type="password" value={s.newPassword} placeholder="新密码（至少 6 位）" autoComplete="new-password" />
          <Field gate={gate} name="confirmNewPassword" type="password" value={s.confirmNewPassword} placeholder="再次输入新密码" autoComplete="new-password" />
          <div style={{ fontSize: 12, color: '#a1a1aa' }}>修改成功后，所有已登录设备会立即失效，需使用新密码重新登录。</div>
          <ErrorLine text={s.error} testId="account-panel-error" />
        </div>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <button type="button" data-testid="account-logout" style={secondaryButton} onClick={() => gate.logout()}>
            退出登录
          </button>
          <button
            type="button"
            data-testid="account-change-password"
            disabled={s.isChangingPassword}
            style={{ ...primaryButton(s.isChangingPassword, 0.7), flex: 'none', padding: '0 16px' }}
            onClick={() => void gate.submitPasswordChange()}
          >
            {s.isChangingPassword ? '修改中...' : '修改密码'}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

// ---- recovery views ---------------------------------------------------------------------

export function SessionRecoveryPanel({ gate }: GateProps) {
  const s = gate.state;
  const busy = s.isValidating;
  return (
    <Backdrop z={100004} testId="session-recovery-overlay">
      <div style={{ ...card(420), color: '#f4f4f5' }} role="dialog" aria-label="恢复账户连接">
        <div style={{ fontSize: 16, fontWeight: 700 }}>恢复账户连接</div>
        <div style={{ fontSize: 13, color: '#e4e4e7' }} data-testid="session-recovery-text">
          {s.sessionRecoveryError}
        </div>
        <div style={{ fontSize: 12, color: '#a1a1aa' }}>画布仍在后台保持打开，节点、连线、提示词和视口不会因本次验证而清空。</div>
        {s.showSessionRecoveryLogin ? (
          <>
            <Field gate={gate} name="account" value={s.account} placeholder="手机号或邮箱" autoComplete="username" />
            <Field
              gate={gate}
              name="password"
              type="password"
              value={s.password}
              placeholder="密码"
              autoComplete="current-password"
              onEnter={() => void gate.submitSessionRecoveryLogin()}
            />
          </>
        ) : null}
        <ErrorLine text={s.error} testId="session-recovery-error" />
        <div style={{ display: 'flex', gap: 8 }}>
          <button
            type="button"
            data-testid="session-recovery-primary"
            disabled={busy}
            style={primaryButton(busy, 0.7)}
            onClick={() => void (s.showSessionRecoveryLogin ? gate.submitSessionRecoveryLogin() : gate.refreshSession())}
          >
            {busy ? '正在恢复...' : s.showSessionRecoveryLogin ? '登录并恢复画布' : '重试连接'}
          </button>
          {!s.showSessionRecoveryLogin ? (
            <button
              type="button"
              data-testid="session-recovery-relogin"
              style={secondaryButton}
              onClick={() =>
                gate.update({
                  showSessionRecoveryLogin: true,
                  account: s.account || (typeof s.session?.user?.account === 'string' ? s.session.user.account : ''),
                  error: '',
                })
              }
            >
              重新登录
            </button>
          ) : null}
        </div>
      </div>
    </Backdrop>
  );
}

export function ConnectionInterruptedScreen({ gate }: GateProps) {
  const s = gate.state;
  return (
    <div style={fullWindow}>
      <div style={card(420)} data-testid="connection-interrupted">
        <div style={{ fontSize: 16, fontWeight: 700 }}>账户连接中断</div>
        <div style={{ fontSize: 13, color: '#e4e4e7' }}>{s.sessionRecoveryError}</div>
        <div style={{ display: 'flex', gap: 8 }}>
          <button type="button" data-testid="connection-retry" style={primaryButton(false)} onClick={gate.retryConnection}>
            重试连接
          </button>
          <button type="button" data-testid="connection-switch-account" style={secondaryButton} onClick={gate.switchAccount}>
            切换账号
          </button>
        </div>
      </div>
    </div>
  );
}
