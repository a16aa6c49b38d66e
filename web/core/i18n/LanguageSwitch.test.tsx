// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { reactTestRoot } from '../testing/reactRoot';
import { LanguageSwitch } from './LanguageSwitch';
import { LocaleStore } from './locale-store';
import { useTranslate } from './translate';

beforeEach(() => {
  localStorage.clear();
  LocaleStore.setState({ locale: 'ky' });
});
const { host, render } = reactTestRoot();

function Title() {
  const t = useTranslate();
  return <h1>{t('language.title')}</h1>;
}

describe('LanguageSwitch', () => {
  it('shows names, or upper-case ids when compact, and marks the current language', () => {
    render(<LanguageSwitch />);
    const group = host.querySelector('[role="radiogroup"]')!;
    expect(group.getAttribute('aria-label')).toBe('Тил');
    const labels = [...host.querySelectorAll('button')].map((b) => b.textContent);
    expect(labels).toEqual(['Кыргызча', 'Русский', 'English']);
    expect(host.querySelector('button.on')!.textContent).toBe('Кыргызча');

    render(<LanguageSwitch compact />);
    expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['KY', 'RU', 'EN']);
  });

  it('switches the language and re-renders screens that translate', () => {
    render(
      <>
        <Title />
        <LanguageSwitch compact />
      </>,
    );
    expect(host.querySelector('h1')!.textContent).toBe('Тил');
    const en = [...host.querySelectorAll('button')].find((b) => b.textContent === 'EN')!;
    act(() => en.click());
    expect(host.querySelector('h1')!.textContent).toBe('Language');
    expect(en.getAttribute('aria-checked')).toBe('true');
    expect(localStorage.getItem('velmor.locale')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });
});
