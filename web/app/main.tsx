// The page's entry. The web client's areas depend one way, lowest first:
//   core (frame-free kit, i18n, theme, format) <- session <- e2ee <- chats <- calls <- login
//   <- settings <- app
// Each area imports only itself and the areas before it. app, the composition root (routes,
// guards, start-up, the messenger page, the nav rail, shortcuts, the media viewer host), wires
// them together and hands the chat screens what they show of the areas above them (ChatsHost).
// layers.test.ts holds the web client to this order.
import { startApp } from './startup';

startApp();
