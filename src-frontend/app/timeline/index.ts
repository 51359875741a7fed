export { OVERVIEW_FILLED_MARK, markOverviewFilled, markStartup } from './startupTimeline'
