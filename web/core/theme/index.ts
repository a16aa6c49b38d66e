import 'virtual:velmor-fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/desktop.css';
import './styles/kit.css';

export { ThemeStore, initTheme, readStoredMode, resolveTheme } from './theme-store';
export type { ThemeMode, ResolvedTheme } from './theme-store';
export { ThemeSwitch } from './ThemeSwitch';
export { ThemeToggle } from './ThemeToggle';
