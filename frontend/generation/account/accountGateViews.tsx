// The gate's screens before a session: loading, sign-in card and the connection-interrupted
// screen, with the styles and fields the signed-in overlays (accountOverlays.tsx) share.
// All texts are fixed Chinese.
import type { CSSProperties, KeyboardEvent } from 'react';
import { versionLabel } from '../../shell/version';
import type { AccountGate, AccountGateState, AccountMode } from './AccountGate';

export type GateProps = { gate: AccountGate };

const appVersionLabel = versionLabel();
const pageGround = '#111113';
export const errorColour = '#fda4af';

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

export const card = (maxWidth: number): CSSProperties => ({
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

export const primaryButton = (busy: boolean, dim = 0.72): CSSProperties => ({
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

export const secondaryButton: CSSProperties = {
  height: 38,
  borderRadius: 10,
  border: '1px solid #3f3f46',
  background: 'transparent',
  color: '#e4e4e7',
  fontSize: 14,
  padding: '0 14px',
  cursor: 'pointer',
};

export const linkButton: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: '#93c5fd',
  fontSize: 13,
  cursor: 'pointer',
  padding: 0,
};

export const ErrorLine = ({ text, testId }: { text: string; testId?: string }) =>
  text ? (
    <div role="alert" data-testid={testId} style={{ color: errorColour, fontSize: 13 }}>
      {text}
    </div>
  ) : null;

export function Field(props: {
  gate: AccountGate;
  name: keyof AccountGateState;
  value: string;
  placeholder: string;
  type?: 'text' | 'password';
  autoComplete: string;
  inputMode?: 'numeric';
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

// Digits only, at most 8. No maxLength on the field: it would cut a pasted code with
// blanks around it before the blanks are removed.
export const resetCodeFilter = (text: string) => text.replace(/\D/g, '').slice(0, 8);

export function SignInCard({ gate }: GateProps) {
  const s = gate.state;
  const mode = s.mode;
  const submit = mode === 'forgot' ? gate.submitPasswordResetRequest : mode === 'reset' ? gate.submitPasswordReset : gate.submitAccount;
  // Enter in the password fields (the last field of every form that has them) submits.
  const enterSubmits = () => {
    // The button is disabled while a submission runs; Enter must not send it twice.
    if (!gate.state.isValidating) void (mode === 'reset' ? gate.submitPasswordReset() : gate.submitAccount());
  };
  const toMode = (next: AccountMode, full: boolean) =>
    gate.update(full ? { mode: next, error: '', accountMessage: '', password: '', confirmPassword: '', resetCode: '' } : { mode: next, error: '', accountMessage: '', password: '' });
  return (
    <div style={fullWindow}>
      <div style={card(420)} data-testid="sign-in-card" data-mode={mode}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <img src="/logo.svg" alt={appVersionLabel} width={34} height={34} style={{ width: 34, height: 34, filter: 'invert(1)' }} />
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
            onEnter={enterSubmits}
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
            onEnter={enterSubmits}
          />
        ) : null}
        {s.accountMessage ? (
          <div data-testid="account-message" style={{ color: '#bfdbfe', background: 'rgba(59,130,246,0.16)', borderRadius: 10, padding: '8px 10px', fontSize: 13 }}>
            {s.accountMessage}
          </div>
        ) : null}
        <ErrorLine text={s.error} testId="account-error" />
        <button type="button" data-testid="account-submit" disabled={s.isValidating} style={{ ...primaryButton(s.isValidating), flex: 'none', padding: '0 16px' }} onClick={() => void submit()}>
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
