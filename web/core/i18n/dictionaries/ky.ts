import type { Dictionary } from '../types';

// Kyrgyz interface texts, flat by dotted key.
export const ky: Dictionary = {
  "app.title": "Velmor Web",

  "common.cancel": "Жокко чыгаруу",
  "common.tryAgain": "Болбой калды. Кайра аракет кылыңыз",
  "common.noConnection": "Сервер менен байланыш жок. Интернетти текшериңиз",

  "language.title": "Тил",
};
