// Journeys of the local variant with attachments: a picture pasted into the composer is sent, and a
// voice note is recorded from the web engine's own fake microphone (Chromium's
// --use-fake-device-for-media-stream, which the program's permission answer still gates) and sent.
//
//   node --experimental-websocket media.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { connectToPage } from './cdp.mjs';
import { check, journey, until as untilValue } from './checks.mjs';
import { SERVER, control, signInAndOpen, sleep, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell, traceLines, waitForTrace } from './shell_process.mjs';
import { pasteIntoComposer } from './composer_sends.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9368;

const server = await startFakeServer();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT, fakeMedia: true });

/** The newest message of the chat as the peer's REST client reads it. */
async function lastMessageSeenBy(userId, chatId) {
  const { access_token: token } = await control('POST', '/test/sessions', { user_id: userId });
  const response = await fetch(`${SERVER}/v1/chats/${chatId}/messages`, { headers: { Authorization: `Bearer ${token}` } });
  const { messages = [] } = await response.json();
  return messages.at(-1);
}

await journey(async () => {
  const aida = await control('POST', '/test/users', { phone: '+996555000444', name: 'Aida' });
  const bakyt = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'c-media', type: 1, members: [aida.id, bakyt.id] });
  const page = await connectToPage(DEBUG_PORT);
  await signInAndOpen(page, aida.id, '/chat/c-media');

  await check('a picture pasted into the composer is sent from the dialog', async () => {
    // The messenger frame paints before the chat's own modules have arrived.
    await until(page, `!!document.querySelector('.composer-field')`, 'the composer of the chat');
    await pasteIntoComposer(page, `(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 1200;
      canvas.height = 800;
      const context = canvas.getContext('2d');
      context.fillStyle = '#3a7';
      context.fillRect(0, 0, 1200, 800);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      return new File([blob], 'pasted.png', { type: 'image/png' });
    })()`);
    const message = await untilValue(async () => {
      const last = await lastMessageSeenBy(bakyt.id, 'c-media');
      return last?.attachments?.length && last;
    }, 'the picture to reach the server');
    const [attachment] = message.attachments;
    if (message.content_type !== 'CONTENT_TYPE_IMAGE' || attachment.mime !== 'image/png' || attachment.width !== 1200 || !attachment.thumb_url) {
      throw new Error(`unexpected message: ${JSON.stringify(message)}`);
    }
    await until(page, `!document.querySelector('.upload-ring')`, 'the upload to finish on the page');
  });

  await check('a voice note recorded from the fake microphone is sent; the microphone went to the own page', async () => {
    const mark = traceLines(profile).length;
    await page.evaluate(`document.querySelector('.mic-btn').click()`);
    await waitForTrace(profile, /^permission MediaAudioCapture velmor:\/\/velmor\.localhost\/? granted$/, { after: mark });
    await until(page, `!!document.querySelector('.recording-bar')`, 'the recording bar');
    await sleep(1500);
    await until(page, `document.querySelectorAll('.recording-levels > *').length > 5`, 'levels from the microphone');
    await page.evaluate(`document.querySelector('.send-btn').click()`);
    const message = await untilValue(async () => {
      const last = await lastMessageSeenBy(bakyt.id, 'c-media');
      return last?.content_type === 'CONTENT_TYPE_AUDIO' && last;
    }, 'the voice note to reach the server');
    const [attachment] = message.attachments;
    const duration = Number(attachment.duration_ms);
    if (!/^voice_[0-9a-f-]+\.(webm|ogg|m4a)$/.test(attachment.name) || duration < 1500 || duration > 10000 || Number(attachment.size) < 1000) {
      throw new Error(`unexpected voice note: ${JSON.stringify(attachment)}`);
    }
  });
  page.close();
}, () => stopShellAndServer(shell, server));
