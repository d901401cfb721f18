list(APPEND TAVIX_QML_FILES
  onboarding/LoginView.qml
  onboarding/FeatureCard.qml
  onboarding/PrivacyItem.qml
  onboarding/CardView.qml
  onboarding/EmptyMessageView.qml
)
