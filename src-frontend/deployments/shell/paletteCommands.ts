import type { PaletteCommand } from '@/design/components/types'
import { NAV_ENTRIES, type NavName } from './navigation'
import type { ChordHints } from './shortcuts'

export interface PaletteProject {
  id: string
  name: string
  github_owner?: string
  github_repo?: string
}

export interface PaletteActions {
  navigate: (name: NavName) => void
  openProject: (id: string) => void
  quickDeploy: () => void
  newProject: () => void
  shortcuts: () => void
  openWeb: () => void
}

/** The palette's list: the seven places, four fixed actions, then one entry per project. */
export function paletteCommands(
  projects: readonly PaletteProject[] | null | undefined,
  act: PaletteActions,
  hints: ChordHints,
): PaletteCommand[] {
  const places: PaletteCommand[] = NAV_ENTRIES.map((entry) => ({
    key: `nav-${entry.name}`,
    label: `Go to ${entry.label}`,
    icon: '→',
    action: () => act.navigate(entry.name),
  }))
  const fixed: PaletteCommand[] = [
    { key: 'quick-deploy', label: 'Quick deploy…', hint: hints.quickDeploy, icon: '↑', action: act.quickDeploy },
    { key: 'new-project', label: 'New project…', icon: '+', action: act.newProject },
    { key: 'shortcuts', label: 'Keyboard shortcuts', hint: '?', icon: '⌘', action: act.shortcuts },
    { key: 'open-web', label: 'Open web dashboard', icon: '↗', action: act.openWeb },
  ]
  const perProject: PaletteCommand[] = (Array.isArray(projects) ? projects : []).map((project) => {
    const repository = `${project.github_owner ?? ''}/${project.github_repo ?? ''}`
    return {
      key: `project-${project.id}`,
      // A project without a name is still findable by its repository.
      label: project.name || repository,
      sub: repository,
      icon: '//',
      action: () => act.openProject(String(project.id)),
    }
  })
  return [...places, ...fixed, ...perProject]
}
