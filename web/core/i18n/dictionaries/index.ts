import type { Dictionary, LocaleId } from '../types';
import { en } from './en';
import { ky } from './ky';
import { ru } from './ru';

export const DICTIONARIES: Record<LocaleId, Dictionary> = { ky, ru, en };
