export { formatTime, dayDiff, isSameDay, formatListTime, formatDaySeparator, formatLastSeen } from './time';
export { groupDigits, formatPhone } from './phone';
export { formatSize, formatDuration } from './size';
export { useNow } from './useNow';
