import './styles/main.css'
import App from './App.vue'
import { bootstrap } from './bootstrap'

bootstrap(App)
