import { afterEach, describe, expect, it } from 'vitest';
import { deviceName, installId } from './device';
import { realtimeUrl, controlPanelBaseFor } from './constants';

const UA = {
  edge: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0',
  opera: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/106.0',
  yandex: 'Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 YaBrowser/24.1 Safari/537.36',
  firefox: 'Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0',
  chromeAndroid: 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36',
  safariIpad: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Safari/604.1',
  unknown: 'curl/8.0',
};

describe('deviceName', () => {
  it.each([
    [UA.edge, false, 'Edge · Windows'],
    [UA.opera, false, 'Opera · macOS'],
    [UA.yandex, false, 'Яндекс Браузер · Windows'],
    [UA.firefox, false, 'Firefox · Linux'],
    [UA.chromeAndroid, false, 'Chrome · Android'],
    [UA.safariIpad, false, 'Safari · iOS'],
    [UA.unknown, false, 'Браузер'],
    [UA.edge, true, 'Velmor Desktop · Windows'],
  ])('%s (desktop %s)', (ua, desktop, expected) => {
    expect(deviceName(ua, desktop)).toBe(expected);
  });
});

describe('installId', () => {
  afterEach(() => localStorage.clear());

  it('makes one UUID and keeps it', () => {
    const id = installId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(installId()).toBe(id);
    expect(localStorage.getItem('velmor.install_id')).toBe(id);
  });
});

describe('realtimeUrl', () => {
  it.each([
    ['https://api.example', 'wss://api.example/v1/ws?token=a%2Bb%3D&protocol=8'],
    ['https://work.example:8443/base/', 'wss://work.example:8443/v1/ws?token=a%2Bb%3D&protocol=8'],
    ['http://localhost:8080', 'ws://localhost:8080/v1/ws?token=a%2Bb%3D&protocol=8'],
    ['', 'ws://localhost:3000/v1/ws?token=a%2Bb%3D&protocol=8'],
  ])('against %s', (base, expected) => {
    expect(realtimeUrl('a+b=', base)).toBe(expected);
  });
});

describe('control panel base', () => {
  it.each([
    ['web-staging.velmor.kg', 'https://panel-staging.velmor.kg'],
    ['velmor.localhost', ''],
    ['web.velmor.kg', ''],
    ['web-staging', ''],
  ])('%s', (host, expected) => {
    expect(controlPanelBaseFor(host)).toBe(expected);
  });
});
