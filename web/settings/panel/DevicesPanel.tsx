// The devices signed in to the personal account, with signing one or all others out.
import { useCallback, useEffect, useState } from 'react';
import { formatListTime } from '../../core/format';
import { translate, useTranslate } from '../../core/i18n';
import { ask, Icon, PanelHead, showToast, Spinner } from '../../core/ui';
import { fetchDevices, revokeDevice, revokeOtherDevices, type Device } from './devicesApi';

const PLATFORM_NAMES: Record<string, string> = { ios: 'iPhone', android: 'Android' };

export function platformLabel(platform: string): string {
  return platform === 'web' ? translate('devices.web') : (PLATFORM_NAMES[platform] ?? platform);
}

export function deviceStatus(device: Device): string {
  const platform = platformLabel(device.platform);
  let when: string;
  if (device.current) when = translate('devices.onlineNow');
  else if (device.lastSeenAtMs) when = translate('devices.lastActive', { time: formatListTime(device.lastSeenAtMs) });
  else when = translate('devices.signedIn', { time: formatListTime(device.signedInAtMs) });
  return `${platform} · ${when}`;
}

function DeviceRow({ device, onSignOut }: { device: Device; onSignOut?: () => void }) {
  const t = useTranslate();
  return (
    <div className="item device-row" data-device={device.id}>
      <span className="ii" style={{ background: device.platform === 'web' ? 'var(--blue)' : 'var(--green)' }}>
        <Icon name={device.platform === 'web' ? 'globe' : 'smartphone'} size={18} />
      </span>
      <span className="txt">
        {device.name || platformLabel(device.platform)}
        <small>{deviceStatus(device)}</small>
      </span>
      {onSignOut && (
        <button type="button" className="btn-ghost-danger" onClick={onSignOut}>
          {t('devices.logout')}
        </button>
      )}
    </div>
  );
}

type Loaded = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; devices: Device[] };

export function DevicesPanel({ onBack }: { onBack: () => void }) {
  const t = useTranslate();
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });

  const load = useCallback(() => {
    setLoaded({ state: 'loading' });
    fetchDevices().then(
      (devices) => setLoaded({ state: 'ready', devices }),
      () => setLoaded({ state: 'failed' }),
    );
  }, []);
  useEffect(load, [load]);

  const signOutOne = async (device: Device) => {
    const name = device.name || platformLabel(device.platform);
    const yes = await ask({ title: t('devices.logoutConfirm', { name }), ok: t('devices.logout'), danger: true, icon: 'log_out' });
    if (!yes) return;
    try {
      await revokeDevice(device.id);
      showToast(t('devices.loggedOut'));
      load();
    } catch {
      showToast(t('devices.revokeFailed'));
    }
  };

  const signOutOthers = async () => {
    const yes = await ask({ title: t('devices.logoutOthersConfirm'), ok: t('devices.logout'), danger: true });
    if (!yes) return;
    try {
      await revokeOtherDevices();
      showToast(t('devices.othersLoggedOut'));
      load();
    } catch {
      showToast(t('common.tryAgain'));
    }
  };

  let content;
  if (loaded.state === 'loading') {
    content = (
      <div className="settings-center">
        <Spinner />
      </div>
    );
  } else if (loaded.state === 'failed') {
    content = (
      <p className="empty-list">
        {t('devices.loadFailed')}{' '}
        <button type="button" className="link-inline" onClick={load}>
          {t('common.retry')}
        </button>
      </p>
    );
  } else {
    const current = loaded.devices.filter((device) => device.current);
    const others = loaded.devices.filter((device) => !device.current);
    content = (
      <>
        <div className="group-title">{t('devices.this')}</div>
        <div className="card">
          {current.map((device) => (
            <DeviceRow key={device.id} device={device} />
          ))}
        </div>
        <div className="group-title">{t('devices.active')}</div>
        {others.length === 0 ? (
          <p className="hint">{t('devices.none')}</p>
        ) : (
          <>
            <div className="card">
              {others.map((device) => (
                <DeviceRow key={device.id} device={device} onSignOut={() => void signOutOne(device)} />
              ))}
            </div>
            <button type="button" className="btn-ghost-danger logout-others" onClick={() => void signOutOthers()}>
              {t('devices.logoutOthers')}
            </button>
          </>
        )}
        <p className="hint">{t('devices.howTo')}</p>
      </>
    );
  }

  return (
    <div className="panel settings-panel" data-screen="devices">
      <PanelHead title={t('settings.devices')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">{content}</div>
    </div>
  );
}
