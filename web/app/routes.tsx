import { Suspense } from 'react';
import { createBrowserRouter, Navigate, Outlet } from 'react-router-dom';
import { ErrorBoundary } from './ErrorBoundary';
import { ErrorScreen } from './ErrorScreen';
import { FullSpinner } from './FullSpinner';
import { GuestOnly, RequireSession } from './guards';
import { LoginPage, MessengerPage } from './pages';

function RootLayout() {
  return (
    <ErrorBoundary>
      <Suspense fallback={<FullSpinner />}>
        <Outlet />
      </Suspense>
    </ErrorBoundary>
  );
}

// The three session routes render the same element type, so switching between them keeps the
// messenger page mounted and only changes its parameters.
const messenger = (
  <RequireSession>
    <MessengerPage />
  </RequireSession>
);

export function createAppRouter() {
  return createBrowserRouter([
    {
      element: <RootLayout />,
      errorElement: <ErrorScreen />,
      children: [
        {
          path: '/login',
          element: (
            <GuestOnly>
              <LoginPage />
            </GuestOnly>
          ),
        },
        { path: '/', element: messenger },
        { path: '/chat/:chatId', element: messenger },
        { path: '/j/:inviteCode', element: messenger },
        { path: '*', element: <Navigate to="/" replace /> },
      ],
    },
  ]);
}
