// The profile screen: name, username, who sees the phone number, the photo, and privacy.
import { useEffect, useRef, useState } from 'react';
import { formatPhone } from '../../core/format';
import { useTranslate } from '../../core/i18n';
import { ask, Avatar, Icon, PanelHead, showToast, Spinner } from '../../core/ui';
import { ApiError, uploadPlain, useMeStore, type User } from '../../session';
import { getPrivacy, removeAvatar, setAvatar, setPrivacy, updateProfile, type Privacy } from '../../chats';
import {
  NAME_MAX,
  profileChanges,
  USERNAME_INPUT_MAX,
  usernameInput,
  usernameValid,
  visibilityOf,
  type Visibility,
} from './profileForm';

const PHOTO_TYPES = 'image/jpeg,image/png,image/webp,image/gif';
const VISIBILITIES: Array<[Visibility, string]> = [
  ['everyone', 'profile.visEveryone'],
  ['contacts', 'profile.visContacts'],
  ['nobody', 'profile.visNobody'],
];

/** The picture's size for the upload's record; none when it does not decode. */
async function probeImage(file: File): Promise<{ width?: number; height?: number }> {
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return {};
  }
}

function Choice<T extends string>({ name, value, options, onChange, disabled }: {
  name: string;
  value: T;
  options: Array<[T, string]>;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  const t = useTranslate();
  return (
    <div className="card" role="radiogroup">
      {options.map(([option, key]) => (
        <label key={option} className="item">
          <span className="txt">{t(key)}</span>
          <input type="radio" name={name} checked={value === option} disabled={disabled} onChange={() => onChange(option)} />
        </label>
      ))}
    </div>
  );
}

function PhotoEditor({ user }: { user: User }) {
  const t = useTranslate();
  const picker = useRef<HTMLInputElement>(null);
  const [upload, setUpload] = useState<{ preview: string; progress: number } | null>(null);

  const choose = async (file: File | undefined) => {
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      showToast(t('profile.photoNotImage'));
      return;
    }
    const preview = URL.createObjectURL(file);
    setUpload({ preview, progress: 0 });
    try {
      const meta = await probeImage(file);
      const progress = (fraction: number) => setUpload({ preview, progress: fraction });
      const attachment = await uploadPlain(file, meta, progress, new AbortController().signal);
      await setAvatar(attachment.id);
      showToast(t('profile.photoSaved'));
    } catch {
      showToast(t('profile.photoFailed'));
    } finally {
      setUpload(null);
      URL.revokeObjectURL(preview);
    }
  };

  const remove = async () => {
    const yes = await ask({ title: t('profile.removePhotoConfirm'), ok: t('profile.removePhoto'), danger: true, icon: 'trash' });
    if (!yes) return;
    try {
      await removeAvatar();
    } catch {
      showToast(t('common.tryAgain'));
    }
  };

  return (
    <div className="avatar-edit">
      <button type="button" className="photo" aria-label={t('profile.changePhoto')} disabled={!!upload} onClick={() => picker.current?.click()}>
        <Avatar url={upload?.preview ?? user.avatarUrl} seed={user.id} name={user.displayName} size={112} />
        {upload && (
          <span className="photo-busy">
            <Spinner size={28} />
          </span>
        )}
      </button>
      <input
        ref={picker}
        type="file"
        accept={PHOTO_TYPES}
        hidden
        onChange={(event) => {
          void choose(event.target.files?.[0]);
          event.target.value = '';
        }}
      />
      <div className="actions">
        <button type="button" className="link-inline" disabled={!!upload} onClick={() => picker.current?.click()}>
          {t('profile.changePhoto')}
        </button>
        {user.avatarUrl && !upload && (
          <button type="button" className="link-inline danger" onClick={() => void remove()}>
            {t('profile.removePhoto')}
          </button>
        )}
      </div>
    </div>
  );
}

function PrivacySection() {
  const t = useTranslate();
  const [privacy, setShown] = useState<Privacy | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let alive = true;
    getPrivacy().then(
      (answer) => alive && setShown(answer),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  if (!privacy) return null;

  const change = async (partial: Partial<Privacy>) => {
    if (busy) return;
    setBusy(true);
    try {
      setShown(await setPrivacy({ ...privacy, ...partial }));
      showToast(t('privacy.saved'));
    } catch {
      showToast(t('common.tryAgain'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="group-title">{t('privacy.title')}</div>
      <div className="group-title sub">{t('privacy.lastSeen')}</div>
      <Choice
        name="last-seen"
        value={privacy.lastSeen}
        disabled={busy}
        options={VISIBILITIES as Array<[Privacy['lastSeen'], string]>}
        onChange={(lastSeen) => void change({ lastSeen })}
      />
      <p className="hint">{t('privacy.lastSeenHint')}</p>
      <div className="group-title sub">{t('privacy.groupAdd')}</div>
      <Choice
        name="group-add"
        value={privacy.groupAdd}
        disabled={busy}
        options={VISIBILITIES.slice(0, 2) as Array<[Privacy['groupAdd'], string]>}
        onChange={(groupAdd) => void change({ groupAdd })}
      />
      <p className="hint">{t('privacy.groupAddHint')}</p>
    </>
  );
}

export function ProfilePanel({ onBack }: { onBack: () => void }) {
  const t = useTranslate();
  const user = useMeStore((state) => state.me);
  const [name, setName] = useState(user?.displayName ?? '');
  const [username, setUsername] = useState(user?.username ?? '');
  const [visibility, setVisibility] = useState<Visibility>(user ? visibilityOf(user) : 'contacts');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  if (!user) return null;

  const draft = { name, username, visibility };
  const valid = usernameValid(draft);
  const changes = profileChanges(draft, user);
  const changed = Object.keys(changes).length > 0;

  const save = async () => {
    if (!changed || !valid || busy) return;
    setBusy(true);
    setError('');
    try {
      await updateProfile(changes);
      showToast(t('profile.saved'));
    } catch (failure) {
      if (failure instanceof ApiError && failure.code === 'username_taken') setError(t('profile.usernameTaken'));
      else showToast(t('common.tryAgain'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="panel settings-panel" data-screen="profile">
      <PanelHead title={t('profile.title')} onBack={onBack} backLabel={t('common.back')} />
      <div className="panel-body">
        <PhotoEditor user={user} />
        <div className="group-title">{t('profile.name')}</div>
        <input
          className="field"
          value={name}
          maxLength={NAME_MAX}
          placeholder={t('profile.namePlaceholder')}
          aria-label={t('profile.name')}
          onChange={(event) => setName(event.target.value)}
        />
        <div className="group-title">{t('profile.username')}</div>
        <label className={'field username-field' + (valid ? '' : ' bad')}>
          <span aria-hidden="true">@</span>
          <input
            value={username}
            maxLength={USERNAME_INPUT_MAX}
            aria-label={t('profile.username')}
            autoCapitalize="off"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => {
              setUsername(usernameInput(event.target.value));
              setError('');
            }}
          />
        </label>
        <p className="hint">{t(valid ? 'profile.usernameHint' : 'profile.usernameRule')}</p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <div className="group-title">{t('profile.phone')}</div>
        <div className="card">
          <div className="item">
            <span className="txt">
              {formatPhone(user.phone)}
              <small>{t('profile.phoneHint')}</small>
            </span>
          </div>
        </div>
        <div className="group-title">{t('profile.whoSeesPhone')}</div>
        <Choice name="phone-visibility" value={visibility} options={VISIBILITIES} onChange={setVisibility} />
        <button type="button" className="btn-primary" disabled={!changed || !valid || busy} onClick={() => void save()}>
          {busy ? <Spinner size={18} /> : <Icon name="check" size={18} />}
          {t('common.save')}
        </button>
        <PrivacySection />
      </div>
    </div>
  );
}

