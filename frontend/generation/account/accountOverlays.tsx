// The account overlays of a signed-in workspace: the bar with the points counter, the
// account panel (points record, password change, sign-out) and the session-recovery overlay.
// A module of its own: the signed-out first screen shows none of them.
import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import type { StarTransaction } from './accountClient';
import { StarCounter } from './StarCounter';
import { ErrorLine, Field, card, errorColour, linkButton, primaryButton, secondaryButton, type GateProps } from './accountGateViews';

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
      data-account-bar=""
      data-canvas-chrome=""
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
              onEnter={() => {
                if (!gate.state.isValidating) void gate.submitSessionRecoveryLogin();
              }}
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

/** What the gate shows over the workspace while a session is held. */
export function AccountOverlays({ gate }: GateProps) {
  const s = gate.state;
  return (
    <>
      {s.sessionRecoveryError ? <SessionRecoveryPanel gate={gate} /> : null}
      <AccountBar gate={gate} />
      {s.showAccountPanel ? <AccountPanel gate={gate} /> : null}
    </>
  );
}
