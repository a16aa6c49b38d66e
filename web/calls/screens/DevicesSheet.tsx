// The choice of microphone, camera and sound output during a call.
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { readCallDevices } from '../controller/callDevices';
import { callController } from '../controller/pageCallController';
import type { DeviceKind } from '../media/mediaTypes';
import { Sheet } from './Sheet';

const SECTIONS: ReadonlyArray<{ kind: DeviceKind; title: string; field: 'mic' | 'camera' | 'speaker' }> = [
  { kind: 'audioinput', title: 'call.devMic', field: 'mic' },
  { kind: 'videoinput', title: 'call.devCamera', field: 'camera' },
  { kind: 'audiooutput', title: 'call.devSpeaker', field: 'speaker' },
];

const canChooseOutput = () => typeof HTMLMediaElement !== 'undefined' && 'setSinkId' in HTMLMediaElement.prototype;

export function DevicesSheet({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [chosen, setChosen] = useState(readCallDevices);

  useEffect(() => {
    const media = navigator.mediaDevices;
    if (!media?.enumerateDevices) return;
    let live = true;
    const read = () =>
      media.enumerateDevices().then(
        (list) => live && setDevices(list),
        () => live && setDevices([]),
      );
    void read();
    media.addEventListener?.('devicechange', read);
    return () => {
      live = false;
      media.removeEventListener?.('devicechange', read);
    };
  }, []);

  return (
    <Sheet title={t('call.devices')} onClose={onClose} className="call-devices">
      {SECTIONS.filter((s) => s.kind !== 'audiooutput' || canChooseOutput()).map((section) => {
        const list = devices.filter((d) => d.kind === section.kind);
        const current = chosen[section.field] ?? list[0]?.deviceId;
        return (
          <section key={section.kind}>
            <h4>{t(section.title)}</h4>
            {list.length === 0 && <p className="call-devices-none">{t('call.devNone')}</p>}
            {list.map((device, n) => (
              <label key={device.deviceId || n} className="call-device">
                <input
                  type="radio"
                  name={section.kind}
                  checked={device.deviceId === current}
                  onChange={() => {
                    setChosen({ ...chosen, [section.field]: device.deviceId });
                    void callController.switchDevice(section.kind, device.deviceId);
                  }}
                />
                {device.deviceId === 'default' ? t('call.devDefault') : device.label || `${t(section.title)} ${n + 1}`}
              </label>
            ))}
          </section>
        );
      })}
    </Sheet>
  );
}
