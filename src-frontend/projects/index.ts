export { useProjectsStore } from './stores/projects'
export { default as CreateProjectModal } from './components/CreateProjectModal.vue'
export { fetchGithubStatus, fetchRepositories, createProject } from './api/github'
export {
  environmentOf,
  branchOf,
  primaryDomain,
  domainsOfProject,
  firstLine,
  commitsQuery,
  projectCount,
} from './model/project'
export type {
  Project,
  Repository,
  Commit,
  Domain,
  DomainBranch,
  DatabaseInfo,
  CreateProjectRequest,
  CreateProjectReply,
  EnvironmentClass,
} from './model/project'
