import type { Component } from 'vue'
import { Activity, Server, ShieldCheck } from '@lucide/vue'

export interface WelcomeSlide {
  icon: Component
  title: string
  body: string
}

export const WELCOME_SLIDES: readonly WelcomeSlide[] = [
  {
    icon: Server,
    title: 'You already own the server.',
    body: 'Torvex connects over SSH or FTP to infrastructure you control — a VPS, shared hosting, anything reachable. No migration required.',
  },
  {
    icon: ShieldCheck,
    title: 'Torvex just drives it.',
    body: 'No agent, no daemon, no background process left running on your server. Torvex does the work and leaves nothing behind.',
  },
  {
    icon: Activity,
    title: 'Deployment as a boring ritual.',
    body: 'Honest staged progress, health-gated go-live, one-click real rollback. Torvex tells you what it did — and what to do if it breaks.',
  },
]
