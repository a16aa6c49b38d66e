import './ui.css';

export { Icon } from './Icon';
export type { IconProps } from './Icon';
export { Spinner } from './Spinner';
export { Portal } from './Portal';
export { showToast, ToastStore } from './toast-store';
export { Toast } from './Toast';
