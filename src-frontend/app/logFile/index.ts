// Saving and copying a log console's lines.
export { default as LogFileActions } from './LogFileActions.vue'
export { logText, logLineText, deploymentLogName, platformLogName, filteredLogName } from './logText'
