import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { markStartup } from '@/app/timeline'

/**
 * The navigation map. Every screen is its own chunk, loaded on its first visit. The map has no
 * guards: screens that need a signed-in user check for one themselves.
 */
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/splash' },
  { path: '/splash', name: 'splash', component: () => import('@/app/screens/SplashView.vue') },
  { path: '/welcome', name: 'welcome', component: () => import('@/app/screens/WelcomeView.vue') },
  { path: '/login', name: 'login', component: () => import('@/app/screens/LoginView.vue') },
  { path: '/connecting', name: 'connecting', component: () => import('@/app/screens/ConnectingView.vue') },
  {
    path: '/app',
    component: () => import('@/deployments/screens/ShellView.vue'),
    children: [
      { path: '', redirect: { name: 'overview' } },
      { path: 'overview', name: 'overview', component: () => import('@/monitoring/screens/OverviewView.vue') },
      { path: 'projects', name: 'projects', component: () => import('@/projects/screens/ProjectsView.vue') },
      {
        path: 'projects/:id',
        name: 'project-detail',
        component: () => import('@/projects/screens/ProjectDetailView.vue'),
        props: true,
      },
      {
        path: 'deployments',
        name: 'deployments',
        component: () => import('@/deployments/screens/DeploymentsView.vue'),
      },
      {
        path: 'deployments/:id',
        name: 'deployment-detail',
        component: () => import('@/deployments/screens/DeploymentDetailView.vue'),
        props: true,
      },
      { path: 'servers', name: 'servers', component: () => import('@/monitoring/screens/ServersView.vue') },
      {
        path: 'servers/:id',
        name: 'server-detail',
        component: () => import('@/monitoring/screens/ServerDetailView.vue'),
        props: true,
      },
      { path: 'metrics', name: 'metrics', component: () => import('@/monitoring/screens/MetricsView.vue') },
      { path: 'logs', name: 'logs', component: () => import('@/monitoring/screens/LogsView.vue') },
      { path: 'settings', name: 'settings', component: () => import('@/app/screens/SettingsView.vue') },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/splash' },
]

export const router = createRouter({
  history: createWebHistory('/'),
  routes,
})

// The start-up timeline read by bench/warmstart.mjs --trace: one mark per finished route change.
router.afterEach((to) => markStartup(`torvex-route ${to.fullPath}`))
