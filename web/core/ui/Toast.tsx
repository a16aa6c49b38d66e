import { ToastStore } from './toast-store';

/** Page-wide toast host; rendered once by the root component. */
export function Toast() {
  const text = ToastStore((s) => s.text);
  if (!text) return null;
  return (
    <div className="toast" role="status">
      {text}
    </div>
  );
}
