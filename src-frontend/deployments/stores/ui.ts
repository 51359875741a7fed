import { defineStore } from 'pinia'
import { ref } from 'vue'

/** Workspace view state that more than one screen drives: the New project dialog's open flag. */
export const useUiStore = defineStore('ui', () => {
  const showCreateProject = ref(false)
  return { showCreateProject }
})
