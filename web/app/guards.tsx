// Route guards: the messenger needs a session, the login page needs none, and a work account
// without a session is left for the personal account.
import { useEffect, useLayoutEffect, type ReactNode } from 'react';
import { Navigate, useLocation, useNavigate } from 'react-router-dom';
import { IS_WORK_ACCOUNT, leaveWorkAccount, pageUserId, useHasSession, useRemoved, useRevoked, useSessionState, type LeaveKind } from '../session';
import { storeReturnPath, takeReturnPath } from './returnPath';
import { FullSpinner } from './FullSpinner';

/**
 * A work account's data goes when its company removed it, when its server stated the revocation,
 * or when the user signed out. A refresh refused without the server's word (which a lost answer
 * can cause) leaves the account and its data for a later sign-in, as for the personal account.
 */
export function WorkAccountExit() {
  const removed = useRemoved();
  const revoked = useRevoked();
  const byServer = useSessionState((state) => state.revokedByServer);
  useEffect(() => {
    let kind: LeaveKind = 'left';
    if (removed) kind = 'removed';
    else if (revoked) kind = byServer ? 'expired' : 'signedOut';
    void leaveWorkAccount(kind);
  }, [removed, revoked, byServer]);
  return <FullSpinner />;
}

export function RequireSession({ children }: { children: ReactNode }) {
  const hasSession = useHasSession();
  const location = useLocation();
  if (hasSession) return <>{children}</>;
  if (IS_WORK_ACCOUNT) return <WorkAccountExit />;
  if (location.pathname !== '/') storeReturnPath(location.pathname + location.search, pageUserId());
  return <Navigate to="/login" replace />;
}

export function GuestOnly({ children }: { children: ReactNode }) {
  const hasSession = useHasSession();
  const userId = useSessionState((state) => state.session?.userId ?? null);
  const navigate = useNavigate();
  // The stored return path is read once per sign-in, in an effect, so that a repeated render
  // cannot consume it twice.
  useLayoutEffect(() => {
    if (hasSession) navigate(takeReturnPath(userId), { replace: true });
  }, [hasSession, userId, navigate]);
  if (!hasSession && IS_WORK_ACCOUNT) return <WorkAccountExit />;
  return hasSession ? null : <>{children}</>;
}
