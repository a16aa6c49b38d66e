// The two page modules, each fetched (with its style sheet) the first time its route renders.
import { lazy } from 'react';

export const LoginPage = lazy(() => import('../../login/LoginPage'));
export const MessengerPage = lazy(() => import('../messenger/MessengerPage'));
